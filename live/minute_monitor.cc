// Placeholder until this routine group is built.
#include "live/minute_monitor.h"

namespace zantok {

int32_t day_limit = 0;
int32_t call_limit = 0;
int32_t minutes_left_today = 0;
int32_t minutes_left_call = 0;
void zantok_minute_tick() {}
void compute_minutes_left() {}
void reset_minute_monitor_state() {}

}  // namespace zantok
