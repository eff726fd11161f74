// The class record of the snapshot's class, read afresh for every rule and every reconciliation.
#include "assess/class_record.h"

#include <cstring>

#include "assess/account_snapshot.h"
#include "frame/startup.h"
#include "host/host_services.h"

namespace zantok {

int16_t class_days_unlimited = 0;

int16_t load_class_record() {
    uint8_t class_record[class_layout::size];
    // A class with no record reads as an all-zero one: no credit bit, days that run out.
    memset(class_record, 0, sizeof class_record);
    host().select_database(class_database);
    host().read_record(class_record, snapshot_class_name(), 0, read_equal, 0);
    host().restore_database();
    class_days_unlimited =
        read_u16(class_record, class_layout::class_days.offset) == 0xFFFF ? 1 : 0;
    return (class_record[class_layout::class_flags.offset] & class_layout::credit_bit) != 0 ? 1 : 0;
}

void reset_class_record_state() {
    class_days_unlimited = 0;
}

}  // namespace zantok
