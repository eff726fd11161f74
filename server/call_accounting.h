// The host's counting of an on-line caller's time and credits, one host second at a time.
#pragma once

#include <cstdint>

namespace zantok::server {

// What a caller has used since the last time it was stored: what the write-back takes off the
// stored account.
struct Usage {
    int64_t credits = 0;  // credits charged
    int64_t seconds = 0;  // seconds on-line, added to time_today
    bool operator==(const Usage&) const = default;
};

// One host second of a caller's call, counted into the records the module reads: the channel
// record's call_time (quarter minutes of the call, at most 32767) and the in-memory account's
// time_today (seconds today, at most 2^31 - 1). Each whole minute of the call costs charge_rate
// credits, taken off the in-memory account's credits as the minute ends: never more than are
// left, so that the board's charge never takes an account below 0 (credits the sysop set below 0
// stay as they are). seconds_on_call is the call's length so far, which this second adds to.
void count_call_second(uint8_t* channel_record, uint8_t* account, int64_t& seconds_on_call,
                       int16_t charge_rate);

// Whether a call charged charge_rate a minute can go on: not once the account has no credits
// left. A board that charges nothing lets every caller on.
bool credits_run_out(const uint8_t* account, int16_t charge_rate);

enum class TimeLimit { none, call, day };

// Which of the class's limits the caller has reached: the minutes of this call (call_time / 4)
// or the minutes used today (time_today / 60) at or beyond the class's call or day limit. A
// negative limit is none; a limit of 0 is reached at once.
TimeLimit limit_reached(const uint8_t* channel_record, const uint8_t* account,
                        const uint8_t* class_record);

}  // namespace zantok::server
