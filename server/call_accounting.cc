// The host's counting of an on-line caller's time and credits, one host second at a time.
#include "server/call_accounting.h"

#include <algorithm>
#include <limits>

#include "host/record_layout.h"

namespace zantok::server {

namespace {
// The length of the call is counted in seconds_on_call, outside the records, and call_time is
// worked out from it anew each second; time_today and the credits are read from the account,
// changed and written back. The two checks only read the records and report, so ending the call is
// left to whoever asks them.
constexpr int64_t seconds_per_quarter_minute = 15;
}  // namespace

void count_call_second(uint8_t* channel_record, uint8_t* account, int64_t& seconds_on_call,
                       int16_t charge_rate) {
    ++seconds_on_call;
    // 65 seconds give 4 quarters. Without the cap a very long call would turn negative in the
    // 16-bit field.
    const int64_t quarters = std::min<int64_t>(seconds_on_call / seconds_per_quarter_minute,
                                               std::numeric_limits<int16_t>::max());
    write_i16(channel_record, channel_layout::call_time.offset, static_cast<int16_t>(quarters));

    // Added in 64 bits, so that 1 more than the largest int32_t does not overflow before the cap
    // is applied.
    const int64_t today =
        std::min<int64_t>(int64_t{read_i32(account, account_layout::time_today.offset)} + 1,
                          std::numeric_limits<int32_t>::max());
    write_i32(account, account_layout::time_today.offset, static_cast<int32_t>(today));

    if (seconds_on_call % 60 == 0) {
        const int32_t credits = read_i32(account, account_layout::credits.offset);
        // The inner max keeps the upper bound at 0 or more, as std::clamp requires, and makes a
        // negative rate charge nothing. At a rate of 5, 3 credits are charged 3 and -2 credits are
        // charged 0.
        const int32_t charged = std::clamp<int32_t>(credits, 0, std::max<int16_t>(charge_rate, 0));
        write_i32(account, account_layout::credits.offset, credits - charged);
    }
}

bool credits_run_out(const uint8_t* account, int16_t charge_rate) {
    return charge_rate > 0 && read_i32(account, account_layout::credits.offset) <= 0;
}

TimeLimit limit_reached(const uint8_t* channel_record, const uint8_t* account,
                        const uint8_t* class_record) {
    const int32_t call_limit = read_i16(class_record, class_layout::class_call_limit.offset);
    const int32_t day_limit = read_i16(class_record, class_layout::class_day_limit.offset);
    const int32_t call_minutes = read_i16(channel_record, channel_layout::call_time.offset) / 4;
    const int32_t day_minutes = read_i32(account, account_layout::time_today.offset) / 60;
    if (call_limit >= 0 && call_minutes >= call_limit)
        return TimeLimit::call;
    if (day_limit >= 0 && day_minutes >= day_limit)
        return TimeLimit::day;
    return TimeLimit::none;
}

}  // namespace zantok::server
