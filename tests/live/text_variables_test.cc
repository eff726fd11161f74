// The six text variables and date_plus_days: values, their sources, and the edges of each width.
#include "live/text_variables.h"

#include <gtest/gtest.h>

#include <climits>

#include "assess/account_snapshot.h"
#include "tests/live/live_bbs.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// The year since 1980 sits above bit 9, the month in bits 5 to 8 and the day in the low five:
// 1999-02-01 is 9728 + 64 + 1 = 9793. Nothing is checked, which lets the tests build months 0 and
// 13. The last year that fits is 2107, since 128 << 9 is already 65536.
constexpr PackedDate date_of(int year, int month, int day) {
    return static_cast<PackedDate>(((year - 1980) << 9) | (month << 5) | day);
}

// Unpacks the fields without checking them, so an odd date stays readable in a failure: month 13
// of 2000 prints as 2000-13-01. The ten characters and the terminator fit the buffer.
std::string date_string(PackedDate date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", 1980 + (date >> 9), (date >> 5) & 0x0F,
                  date & 0x1F);
    return text;
}

// A count of 0 or less leaves the date alone. The leap rule is the plain "year divisible by 4", so
// 2100 has a 29 February here, unlike in the real calendar.
TEST(DatePlusDaysTest, StepsThroughMonthsYearsAndLeapDays) {
    struct Case {
        PackedDate date;
        int16_t days;
        PackedDate expected;
    };
    const Case cases[] = {
        {date_of(1999, 1, 31), 1, date_of(1999, 2, 1)},
        {date_of(2000, 2, 28), 1, date_of(2000, 2, 29)},
        {date_of(1999, 2, 28), 1, date_of(1999, 3, 1)},
        {date_of(2001, 12, 31), 1, date_of(2002, 1, 1)},
        {date_of(1999, 1, 15), 16, date_of(1999, 1, 31)},
        {date_of(1999, 1, 15), 20, date_of(1999, 2, 4)},
        {date_of(1998, 12, 1), 365, date_of(1999, 12, 1)},
        {date_of(1996, 2, 29), 365, date_of(1997, 2, 28)},
        {date_of(2100, 2, 28), 1, date_of(2100, 2, 29)},
        {date_of(2000, 3, 1), 0, date_of(2000, 3, 1)},
        {date_of(2000, 3, 1), -1, date_of(2000, 3, 1)},
        {date_of(2000, 3, 1), INT16_MIN, date_of(2000, 3, 1)},
        {date_of(1980, 1, 1), INT16_MAX, date_of(2069, 9, 17)},
        {date_of(2107, 11, 30), 1, date_of(2107, 12, 1)},
        {date_of(2107, 12, 1), 30, date_of(2107, 12, 31)},
        // Past the last date a PackedDate holds: held at 2107-12-31, never wrapped to 1980.
        {date_of(2107, 12, 1), 31, date_of(2107, 12, 31)},
        {date_of(2107, 12, 31), 1, date_of(2107, 12, 31)},
        {date_of(2100, 1, 1), 30000, date_of(2107, 12, 31)},
        // A month outside 1 to 12 cannot index the month table: the date comes back as it was.
        {date_of(2000, 0, 1), 40, date_of(2000, 0, 1)},
        {date_of(2000, 13, 1), 40, date_of(2000, 13, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(date_string(c.date) + " plus " + std::to_string(c.days));
        // The day count comes first and the date second. Both are 16-bit numbers, so swapped
        // arguments could still compile.
        EXPECT_EQ(date_string(date_plus_days(c.days, c.date)), date_string(c.expected));
    }
    EXPECT_EQ(last_packed_date, date_of(2107, 12, 31));
}

// ALICE on channel 0, the user the host asks about.
class TextVariablesTest : public ::testing::Test {
  protected:
    // The options let a derived fixture start the runtime with another date; with none given, the
    // defaults apply.
    explicit TextVariablesTest(RuntimeOptions options = {}) : bbs_({}, std::move(options)) {}

    // The text routines find their user through current_channel, so it must be set to the channel
    // just taken. The recorder is cleared last, so that none of the calls made while seating show
    // up in a test.
    void seat(const AccountFields& fields, const OnlineOptions& options = {}) {
        int16_t channel = bbs_.online(fields, options);
        bbs_.runtime().variables().current_channel = channel;
        bbs_.recorder().clear();
    }
    // The user-id is the same each time. Adding such an account again therefore changes the stored
    // record of ALICE and leaves her channel as it is.
    static AccountFields alice(uint16_t days, int32_t credits) {
        return {.user_id = "ALICE",
                .real_name = "Alice Archer",
                .class_name = "GOLD",
                .days_left = days,
                .credits = credits};
    }
    // The text is copied into a string while still inside run(), because the routine only hands
    // out a pointer to text that a later call may replace.
    std::string value_of(TextRoutine routine) {
        return bbs_.run([&] { return std::string(routine()); });
    }

    LiveBbs bbs_;
};

TEST_F(TextVariablesTest, EachVariableLoadsTheStoredAccountThenAsksTheHostForItsText) {
    struct Case {
        const char* name;
        TextRoutine routine;
        // The calls beyond the four that load the account, in order. An empty list means that the
        // text is made without asking the host for anything further.
        Strings host_calls_after_load;
        std::string value;
    };
    // The end date is 45 days after 2026-12-22: 9 days reach the end of December, 31 the end of
    // January, and 5 remain. For the time left, 1234 credits at 10 a minute are 123 minutes with 4
    // credits over, and those buy 24 seconds.
    const Case cases[] = {
        {"ZANCLUSER", &text_user_id, {}, "ALICE"},
        {"ZANCLREAL", &text_real_name, {}, "Alice Archer"},
        {"ZANCLDAYS", &text_days_left, {}, "45"},
        {"ZANCLCRED", &text_credits, {"long_text(1234)"}, "1234"},
        {"ZANCLFDAT",
         &text_end_date,
         {"today()", "date_text(" + std::to_string(date_of(2027, 2, 5)) + ")"},
         "2027-02-05"},
        {"ZANCLTLFT", &text_time_left, {}, "2 Hours, 3 Mins, 24 Secs"},
    };
    // The account online says 99 credits and 99 days, the stored one 1234 and 45. The expected
    // texts can therefore only come from the stored record.
    seat(alice(45, 1234), {.credits = 99, .days_left = 99});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bbs_.recorder().clear();

        EXPECT_EQ(value_of(c.routine), c.value);

        // Each routine loads the account for itself, even right after another one did. The
        // previous database is selected again before the text is made.
        Strings expected = {"account_of_channel(0)",
                            "select_database(" + bbs_.account_handle() + ")",
                            "read_record(0, 5, \"ALICE\")", "restore_database()"};
        expected.insert(expected.end(), c.host_calls_after_load.begin(),
                        c.host_calls_after_load.end());
        EXPECT_EQ(bbs_.recorder().calls(), expected);
    }
}

TEST_F(TextVariablesTest, DaysAreShownUnsignedAndCreditsSigned) {
    struct Case {
        uint16_t days;
        int32_t credits;
        const char* days_text;
        const char* credits_text;
    };
    // 40000 days read as a signed 16-bit number would show as -25536, and 65535 as -1. INT32_MIN
    // is the credit value that has no positive counterpart, so its sign cannot simply be taken
    // off.
    const Case cases[] = {{45, 1234, "45", "1234"},
                          {0, 0, "0", "0"},
                          {40000, -5, "40000", "-5"},
                          {65535, INT32_MIN, "65535", "-2147483648"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days_text);
        bbs_.add_account(alice(c.days, c.credits));
        // ALICE is seated on the first pass only. Later passes just rewrite her stored record, and
        // the new values must show up without another logon.
        if (bbs_.channels().channel_count() == 0)
            seat(alice(c.days, c.credits));
        EXPECT_EQ(value_of(&text_days_left), c.days_text);
        EXPECT_EQ(value_of(&text_credits), c.credits_text);
    }
}

// From 32768 days on, a signed 16-bit count would be negative and date_plus_days would return
// today unchanged. The expected result is the last date instead, already reached with 29594 days.
TEST_F(TextVariablesTest, TheEndDateIsTodayPlusTheDaysLeftUpToTheLastPackedDate) {
    struct Case {
        uint16_t days;
        const char* expected;
    };
    // Today is 2026-12-22. Every year field divisible by 4 is a leap year, 2100 among them.
    const Case cases[] = {
        {0, "2026-12-22"},     {1, "2026-12-23"},     {10, "2027-01-01"},
        {29593, "2107-12-30"}, {29594, "2107-12-31"}, {29595, "2107-12-31"},
        {32767, "2107-12-31"}, {32768, "2107-12-31"}, {65535, "2107-12-31"},
    };
    seat(alice(0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        bbs_.add_account(alice(c.days, 0));
        EXPECT_EQ(value_of(&text_end_date), c.expected);
    }
}

// Starting from the first packed date leaves room for more than 32767 days before 2107, which a
// date in 2026 does not.
class EarlyClockTextVariablesTest : public TextVariablesTest {
  protected:
    EarlyClockTextVariablesTest() : TextVariablesTest(early_clock()) {}
    // Static, because it is called to build the argument for the base class, before any part of
    // the fixture exists.
    static RuntimeOptions early_clock() {
        RuntimeOptions options;
        options.date = "1980-01-01";
        return options;
    }
};

TEST_F(EarlyClockTextVariablesTest, DaysOf32768OrMoreAreAddedInFullWhenTheDateFits) {
    seat(alice(32768, 0));
    // One day later than the 2069-09-17 that date_plus_days gives for INT16_MAX days. The count
    // does not fit its int16_t parameter, so the routine cannot pass it on in a single call.
    EXPECT_EQ(value_of(&text_end_date), "2069-09-18");
    bbs_.add_account(alice(65535, 0));
    EXPECT_EQ(value_of(&text_end_date), "2107-12-31");
}

// An hour costs 60 times the rate; the rest is divided by the rate for minutes, and what then
// remains is multiplied by 60 and divided again for seconds. At rate 7, 10 credits give 1 minute,
// and 3 x 60 / 7 gives 25 seconds. Division truncates toward zero, so a debt has its sign in each
// part that is not 0.
TEST_F(TextVariablesTest, TimeLeftIsTheCreditsAsHoursMinutesAndTheSecondsTheRestBuys) {
    struct Case {
        int32_t credits;
        int16_t rate;
        const char* expected;
    };
    // 546 is the last rate whose hour fits 16 bits (32760); 547 makes it 32820. When the hours are
    // held at the limit, minutes and seconds still come from the true remainder: 1966080 credits
    // at rate 1 are 32768 hours and show as 32767 Hours, 0 Mins.
    const Case cases[] = {
        {1234, 10, "2 Hours, 3 Mins, 24 Secs"},
        {600, 10, "1 Hours, 0 Mins, 0 Secs"},
        {-100, 1, "-1 Hours, -40 Mins, 0 Secs"},
        {-1234, 10, "-2 Hours, -3 Mins, -24 Secs"},
        {10, 7, "0 Hours, 1 Mins, 25 Secs"},
        {0, 10, "0 Hours, 0 Mins, 0 Secs"},
        {32759, 546, "0 Hours, 59 Mins, 59 Secs"},
        // Rates whose hour no longer fits 16 bits (16384 x 60 would wrap to 0).
        {100000, 547, "3 Hours, 2 Mins, 48 Secs"},
        {2000000, 16384, "2 Hours, 2 Mins, 4 Secs"},
        {INT32_MAX, INT16_MAX, "1092 Hours, 18 Mins, 0 Secs"},
        // Rates that buy no time.
        {1234, 0, "0 Hours, 0 Mins, 0 Secs"},
        {1234, -10, "0 Hours, 0 Mins, 0 Secs"},
        {1234, INT16_MIN, "0 Hours, 0 Mins, 0 Secs"},
        // More hours than 16 bits hold are held at the end of the range.
        {INT32_MAX, 1, "32767 Hours, 7 Mins, 0 Secs"},
        {INT32_MIN, 1, "-32768 Hours, -8 Mins, 0 Secs"},
        {1966080, 1, "32767 Hours, 0 Mins, 0 Secs"},
        {1966079, 1, "32767 Hours, 59 Mins, 0 Secs"},
    };
    seat(alice(30, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.credits) + " credits at " + std::to_string(c.rate));
        bbs_.add_account(alice(30, c.credits));
        bbs_.runtime().variables().charge_rate = c.rate;
        EXPECT_EQ(value_of(&text_time_left), c.expected);
    }
}

// Seating BOB does not make him the current user; that takes the assignment to current_channel.
// One snapshot is shared, and it holds whoever was loaded last.
TEST_F(TextVariablesTest, TheValuesAreThoseOfTheUserOnTheCurrentChannel) {
    seat(alice(45, 1234));
    int16_t bob = bbs_.online({.user_id = "BOB",
                               .real_name = "Bob Baker",
                               .class_name = "GOLD",
                               .days_left = 30,
                               .credits = 500});
    HostVariables& vars = bbs_.runtime().variables();

    vars.current_channel = bob;
    EXPECT_EQ(value_of(&text_user_id), "BOB");
    ASSERT_STREQ(snapshot_user_id(), "BOB");
    vars.current_channel = 0;
    // This text does not contain the user-id, yet asking for it must replace BOB in the snapshot
    // with ALICE.
    EXPECT_EQ(value_of(&text_time_left), "2 Hours, 3 Mins, 24 Secs");
    EXPECT_STREQ(snapshot_user_id(), "ALICE");
}

TEST_F(TextVariablesTest, TheIdAndTheNameOfOneUserStayIntactTogether) {
    seat(alice(45, 1234));
    // Both pointers are held at once. The second routine loads the account again, so the text
    // behind the first must survive that load, and the two may not share one buffer.
    bbs_.run([] {
        const char* id = text_user_id();
        const char* name = text_real_name();
        EXPECT_STREQ(id, "ALICE");
        EXPECT_STREQ(name, "Alice Archer");
    });
    EXPECT_EQ(
        bbs_.run([&] { return bbs_.channels().fill_variables("{ZANCLUSER} is {ZANCLREAL}", 0); }),
        "ALICE is Alice Archer");
}

}  // namespace
}  // namespace zantok::testing
