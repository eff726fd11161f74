// The once-a-minute monitor of on-line users whose time runs short.
#pragma once

#include <cstdint>

namespace zantok {

extern int32_t day_limit;
extern int32_t call_limit;
extern int32_t minutes_left_today;
extern int32_t minutes_left_call;

// Looks at every channel, warns with entry 23 or 24, and schedules itself 60 seconds ahead.
void zantok_minute_tick();
// Fills the four working values for examined_account and examined_channel_record.
void compute_minutes_left();

void reset_minute_monitor_state();

}  // namespace zantok
