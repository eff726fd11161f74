// The class record of the snapshot's class and the two class properties the rules use.
#pragma once

#include <cstdint>

namespace zantok {

extern int16_t class_days_unlimited;  // 1 when the class read last had class_days -1

// Reads the snapshot's class record; 1 when it carries the credit bit. Sets class_days_unlimited.
int16_t load_class_record();

void reset_class_record_state();

}  // namespace zantok
