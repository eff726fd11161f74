// The two low-balance rules, judged on the snapshot.
#pragma once

#include <cstdint>

namespace zantok {

// 1 when the credits are low: 0 < credits <= credit_threshold, within option 10's classes.
int16_t credit_rule();
// 1 when the days left are low: 0 < days <= day_threshold, unless class_days is -1.
int16_t day_rule();

}  // namespace zantok
