// Placeholder until this routine group is built.
#include "assess/class_record.h"

namespace zantok {

int16_t class_days_unlimited = 0;
int16_t load_class_record() {
    return 0;
}
void reset_class_record_state() {}

}  // namespace zantok
