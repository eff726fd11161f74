// The credit rule and the day rule, with the widths and signedness of the fields they compare.
#include "assess/rules.h"

#include "assess/account_snapshot.h"
#include "assess/class_record.h"
#include "frame/settings.h"

namespace zantok {

int16_t credit_rule() {
    int16_t credit_bit = load_class_record();
    int32_t credits = snapshot_credits();
    if (credit_bit == 1 && warn_credit_bit_classes != 1)
        return 0;
    if (!(credit_threshold > 0))
        return 0;
    if (credits > credit_threshold)
        return 0;
    if (!(credits > 0))
        return 0;
    return 1;
}

int16_t day_rule() {
    load_class_record();
    uint16_t days_left = snapshot_days_left();
    if (days_left > day_threshold)
        return 0;
    if (days_left == 0)
        return 0;
    if (day_threshold == 0)
        return 0;
    if (class_days_unlimited != 0)
        return 0;
    return 1;
}

}  // namespace zantok
