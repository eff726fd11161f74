// The host's counting of a call, second by second, and the class limits that end it.
#include "server/call_accounting.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>

#include "host/record_layout.h"

namespace zantok::server {
namespace {

// Holds one caller's channel, account and class records as raw zeroed bytes, together with the
// running second count of the call, so that the counting and limit functions can be run without a
// server. The tests preset fields at their layout offsets, let count() advance the call a second
// at a time, then read the same bytes back. limit_reached sees only the three records, so a limit
// can be tested by writing the counts straight in.
struct Records {
    std::array<uint8_t, channel_layout::size> channel{};
    std::array<uint8_t, account_layout::size> account{};
    std::array<uint8_t, class_layout::size> klass{};
    // Kept outside the channel record: each count_call_second moves it on by one, and it places
    // the quarter and minute boundaries.
    int64_t seconds_on_call = 0;

    int16_t call_time() const { return read_i16(channel.data(), channel_layout::call_time.offset); }
    int32_t time_today() const {
        return read_i32(account.data(), account_layout::time_today.offset);
    }
    int32_t credits() const { return read_i32(account.data(), account_layout::credits.offset); }
    void count(int seconds, int16_t rate) {
        for (int i = 0; i < seconds; ++i)
            count_call_second(channel.data(), account.data(), seconds_on_call, rate);
    }
    // Both limits are in minutes, while the counts they are held against are in quarter minutes
    // and seconds; a negative limit means none.
    void limits(int16_t call, int16_t day) {
        write_i16(klass.data(), class_layout::class_call_limit.offset, call);
        write_i16(klass.data(), class_layout::class_day_limit.offset, day);
    }
    TimeLimit reached() const {
        return limit_reached(channel.data(), account.data(), klass.data());
    }
};

TEST(CallAccounting, EachSecondCountsAndEachWholeMinuteCosts) {
    struct Case {
        int seconds;
        int16_t call_time;  // quarter minutes
        int32_t credits;
    };
    // 1000 credits at 7 a minute.
    for (Case c : {Case{1, 0, 1000}, Case{14, 0, 1000}, Case{15, 1, 1000}, Case{59, 3, 1000},
                   Case{60, 4, 993}, Case{119, 7, 993}, Case{120, 8, 986}}) {
        SCOPED_TRACE(c.seconds);
        Records records;
        write_i32(records.account.data(), account_layout::credits.offset, 1000);
        // Starts above zero to show that the day's seconds are added to what earlier calls used,
        // not overwritten.
        write_i32(records.account.data(), account_layout::time_today.offset, 500);
        records.count(c.seconds, 7);
        EXPECT_EQ(records.seconds_on_call, c.seconds);
        EXPECT_EQ(records.call_time(), c.call_time);
        EXPECT_EQ(records.time_today(), 500 + c.seconds);
        EXPECT_EQ(records.credits(), c.credits);
    }
}

TEST(CallAccounting, CountsStopAtTheEdgesOfTheirFields) {
    Records records;
    // This is 491519 seconds, the last of quarter 32767 and the 59th of its minute. The first
    // second counted makes 491520, which ends minute 8192 and would make the quarters 32768, one
    // more than 16 bits hold.
    records.seconds_on_call = 32767 * 15 + 14;
    write_i32(records.account.data(), account_layout::time_today.offset,
              std::numeric_limits<int32_t>::max());
    write_i32(records.account.data(), account_layout::credits.offset,
              std::numeric_limits<int32_t>::max());
    // The 46 seconds end at 491565, short of the next minute at 491580, so just one charge of
    // 32767 is taken. They cross only four quarter boundaries, so a call_time of 32767 must come
    // from the total seconds, not from steps added to the zeroed field.
    records.count(46, 32767);  // the call's minute ends on the way
    EXPECT_EQ(records.call_time(), 32767);
    EXPECT_EQ(records.time_today(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(records.credits(), std::numeric_limits<int32_t>::max() - 32767);
}

TEST(CallAccounting, AMinuteTakesNoMoreCreditsThanAreLeft) {
    struct Case {
        int32_t credits;
        int16_t rate;
        int minutes;
        int32_t left;
        bool run_out;
    };
    // With 25 credits at 10 a minute the third minute takes the 5 left and stops at 0. A balance
    // already below zero stays as it is, neither charged further nor raised to 0. At a rate of 0
    // no balance counts as run out.
    const Case cases[] = {
        {25, 10, 1, 15, false}, {25, 10, 2, 5, false},   {25, 10, 3, 0, true},
        {25, 10, 4, 0, true},   {10, 10, 1, 0, true},    {11, 10, 1, 1, false},
        {1, 10, 1, 0, true},    {-45, 10, 1, -45, true}, {0, 10, 0, 0, true},
        {1, 10, 0, 1, false},   {0, 0, 5, 0, false},     {-45, 0, 5, -45, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.credits) + " credits at " + std::to_string(c.rate) +
                     " a minute for " + std::to_string(c.minutes) + " minutes");
        Records records;
        write_i32(records.account.data(), account_layout::credits.offset, c.credits);
        records.count(c.minutes * 60, c.rate);
        EXPECT_EQ(records.credits(), c.left);
        EXPECT_EQ(credits_run_out(records.account.data(), c.rate), c.run_out);
    }
}

TEST(CallAccounting, TheCallEndsAtEitherLimitAndNotBefore) {
    struct Case {
        const char* what;
        int16_t call_limit;
        int16_t day_limit;
        int16_t call_time;   // quarter minutes
        int32_t time_today;  // seconds
        TimeLimit reached;
    };
    // A call limit of 2 minutes is reached at 8 quarters, a day limit of 60 at 3600 seconds. A
    // limit of 0 is reached before any second is counted. A call limit of 32767 minutes needs
    // 131068 quarters, more than call_time can hold, so it cannot be reached, and the product must
    // not be cut to 16 bits.
    const Case cases[] = {
        {"no limits", -1, -1, 32767, 1000000, TimeLimit::none},
        {"a call a quarter short", 2, -1, 7, 0, TimeLimit::none},
        {"a call at its limit", 2, -1, 8, 0, TimeLimit::call},
        {"a call past its limit", 2, -1, 9, 0, TimeLimit::call},
        {"a day a second short", -1, 60, 0, 3599, TimeLimit::none},
        {"a day at its limit", -1, 60, 0, 3600, TimeLimit::day},
        {"a limit of 0", 0, -1, 0, 0, TimeLimit::call},
        {"a day limit of 0", -1, 0, 0, 0, TimeLimit::day},
        {"any negative limit is none", -2, -300, 32767, 1000000, TimeLimit::none},
        {"both reached: the call's first", 2, 60, 8, 3600, TimeLimit::call},
        {"a call limit of 32767", 32767, -1, 32767, 0, TimeLimit::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Records records;
        records.limits(c.call_limit, c.day_limit);
        write_i16(records.channel.data(), channel_layout::call_time.offset, c.call_time);
        write_i32(records.account.data(), account_layout::time_today.offset, c.time_today);
        EXPECT_EQ(records.reached(), c.reached);
    }
}

}  // namespace
}  // namespace zantok::server
