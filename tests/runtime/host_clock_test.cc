// The host clock: packed dates and times, the clock options, and routines called as it advances.
#include "runtime/host_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"

namespace zantok::testing {
namespace {

// A date or time given as nullopt stays unset in the options, and the clock then takes that part
// from the system's local time. The two are independent, so a test can fix one and leave the other
// to the system.
RuntimeOptions clock_options(const std::filesystem::path& directory,
                             std::optional<std::string> date, std::optional<std::string> time) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = std::move(date);
    options.time = std::move(time);
    return options;
}

// A packed date holds the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
// bits 0 to 4. A packed time holds the hour from bit 11 up, the minute in bits 5 to 10 and half
// the seconds in bits 0 to 4.
TEST(HostClockPackingTest, DatesAndTimesPackAsDosDoes) {
    struct DateCase {
        CalendarDate date;
        PackedDate packed;
        const char* text;
    };
    // The first and last rows are the ends of the range. 1980-01-01 packs as 0 << 9 | 1 << 5 | 1 =
    // 0x0021, and 2107-12-31 as 127 << 9 | 12 << 5 | 31 = 0xff9f, where 127 is the largest year
    // that seven bits hold.
    const DateCase dates[] = {
        {{1980, 1, 1}, 0x0021, "1980-01-01"},
        {{2026, 12, 22}, static_cast<PackedDate>((46 << 9) | (12 << 5) | 22), "2026-12-22"},
        {{2024, 2, 29}, static_cast<PackedDate>((44 << 9) | (2 << 5) | 29), "2024-02-29"},
        {{2107, 12, 31}, 0xff9f, "2107-12-31"},
    };
    // Each date goes both ways, between fields and packed value and between packed value and text,
    // since a date loses nothing when packed.
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostClock::pack_date(c.date), c.packed);
        EXPECT_EQ(HostClock::unpack_date(c.packed), c.date);
        EXPECT_EQ(HostClock::date_string(c.packed), c.text);
        EXPECT_EQ(HostClock::parse_date(c.text), c.date);
    }

    struct TimeCase {
        TimeOfDay time;
        PackedTime packed;
        const char* text;  // the text of the packed time: seconds are kept in twos
    };
    // Halving the seconds drops an odd one: 56 and 57 both pack as 28 and read back as 56, and 59
    // packs as 29 and reads back as 58. The last row is 23 << 11 | 59 << 5 | 29 = 0xbf7d.
    const TimeCase times[] = {
        {{0, 0, 0}, 0x0000, "00:00:00"},
        {{3, 0, 0}, 3 << 11, "03:00:00"},
        {{12, 34, 56}, static_cast<PackedTime>((12 << 11) | (34 << 5) | 28), "12:34:56"},
        {{12, 34, 57}, static_cast<PackedTime>((12 << 11) | (34 << 5) | 28), "12:34:56"},
        {{23, 59, 59}, 0xbf7d, "23:59:58"},
    };
    // Unlike the dates, a time is not compared with its original fields after packing, because an
    // odd second does not come back.
    for (const TimeCase& c : times) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HostClock::pack_time(c.time), c.packed);
        EXPECT_EQ(HostClock::time_string(c.packed), c.text);
    }

    // Packing refuses what its fields cannot stand for instead of wrapping: 1979 would be year -1,
    // and 2108 would be year 128, one more than seven bits hold.
    EXPECT_THROW(HostClock::pack_date({1979, 12, 31}), HostError);
    EXPECT_THROW(HostClock::pack_date({2108, 1, 1}), HostError);
    EXPECT_THROW(HostClock::pack_time({24, 0, 0}), HostError);
    // Whatever a packed date holds has a text, even fields no calendar has.
    EXPECT_EQ(HostClock::date_string(0), "1980-00-00");
    // With all bits set the fields are year 127, month 15 and day 31; as a time they are hour 31,
    // minute 63 and 31 * 2 = 62 seconds.
    EXPECT_EQ(HostClock::date_string(0xffff), "2107-15-31");
    EXPECT_EQ(HostClock::time_string(0xffff), "31:63:62");
}

// Day 0 is 1980-01-01, so a date's number is the count of days that have passed since then. Adding
// 1 to the number of a 28 February shows whether that year has a 29th: 2028 has one, 2027 and 2100
// do not.
TEST(HostClockPackingTest, DayNumbersCountFrom1980) {
    EXPECT_EQ(HostClock::day_number({1980, 1, 1}), 0);
    EXPECT_EQ(HostClock::day_number({1981, 1, 1}), 366);  // 1980 was a leap year
    EXPECT_EQ(HostClock::from_day_number(366), (CalendarDate{1981, 1, 1}));
    EXPECT_EQ(HostClock::from_day_number(HostClock::day_number({2027, 2, 28}) + 1),
              (CalendarDate{2027, 3, 1}));
    EXPECT_EQ(HostClock::from_day_number(HostClock::day_number({2028, 2, 28}) + 1),
              (CalendarDate{2028, 2, 29}));
    EXPECT_EQ(HostClock::from_day_number(HostClock::day_number({2100, 2, 28}) + 1),
              (CalendarDate{2100, 3, 1}));
    // Days 59 and 60 are 1980-02-29 and 1980-03-01, the two sides of the first leap day; 365 is
    // the last day of 1980, and 46386 is 2107-01-01.
    for (int64_t day : {0, 59, 60, 365, 7300, 46386})
        EXPECT_EQ(HostClock::day_number(HostClock::from_day_number(day)), day);
}

// The clock itself keeps the odd second that it was given, as its text shows. Only the packed time
// loses it, so now() and its text say 03:00:00 while the clock stands at 03:00:01.
TEST(HostClockOptionsTest, TheClockStartsAtTheGivenDateAndTime) {
    TempDir dir;
    Runtime runtime(clock_options(dir.path(), "2026-12-22", "03:00:01"));
    EXPECT_EQ(runtime.clock().text(), "2026-12-22 03:00:01");
    EXPECT_EQ(runtime.today(), HostClock::pack_date({2026, 12, 22}));
    EXPECT_EQ(runtime.now(), HostClock::pack_time({3, 0, 0}));
    EXPECT_STREQ(runtime.date_text(runtime.today()), "2026-12-22");
    EXPECT_STREQ(runtime.time_text(runtime.now()), "03:00:00");
}

// Only the date is left to the system. The time is fixed so that it can be compared exactly,
// whatever moment the test runs at.
TEST(HostClockOptionsTest, WithoutOptionsTheClockStartsAtTheSystemsLocalTime) {
    TempDir dir;
    // Read on both sides of the construction, so that the moment at which the runtime took its
    // date lies between the two.
    const std::time_t before = std::time(nullptr);
    Runtime runtime(clock_options(dir.path(), std::nullopt, "10:00:00"));
    const std::time_t after = std::time(nullptr);
    std::tm first{}, last{};
    localtime_r(&before, &first);
    localtime_r(&after, &last);
    // The expected dates below are built from std::tm, which counts years from 1900 and months
    // from 0, while CalendarDate holds the full year and months from 1.
    const CalendarDate date = runtime.clock().date();
    // The day may have turned while the runtime was made.
    EXPECT_TRUE((date == CalendarDate{first.tm_year + 1900, first.tm_mon + 1, first.tm_mday}) ||
                (date == CalendarDate{last.tm_year + 1900, last.tm_mon + 1, last.tm_mday}));
    EXPECT_EQ(runtime.clock().time_of_day(), (TimeOfDay{10, 0, 0}));
}

TEST(HostClockOptionsTest, ABadDateOrTimeSaysWhatWasExpected) {
    TempDir dir;
    const std::string date_expected =
        "is not one: expected YYYY-MM-DD, a real date in the years 1980 to 2107";
    const std::string time_expected = "is not one: expected HH:MM:SS from 00:00:00 to 23:59:59";
    struct Case {
        std::optional<std::string> date;
        std::optional<std::string> time;
        std::string message;
    };
    // Each row has one bad field beside a good one, so the message must name the right field and
    // quote its text unchanged, even when that is empty or ends in a space. Some rows have the
    // right shape but no such day, such as 2026-02-29; others have real numbers in the wrong
    // shape, such as 26-12-22 or 3:00:00.
    const Case cases[] = {
        {"2026-13-01", "03:00:00", "the host clock's date \"2026-13-01\" " + date_expected},
        {"2026-02-29", "03:00:00", "the host clock's date \"2026-02-29\" " + date_expected},
        {"2026-04-31", "03:00:00", "the host clock's date \"2026-04-31\" " + date_expected},
        {"1979-12-31", "03:00:00", "the host clock's date \"1979-12-31\" " + date_expected},
        {"2108-01-01", "03:00:00", "the host clock's date \"2108-01-01\" " + date_expected},
        {"26-12-22", "03:00:00", "the host clock's date \"26-12-22\" " + date_expected},
        {"2026/12/22", "03:00:00", "the host clock's date \"2026/12/22\" " + date_expected},
        {"2026-12-22 ", "03:00:00", "the host clock's date \"2026-12-22 \" " + date_expected},
        {"", "03:00:00", "the host clock's date \"\" " + date_expected},
        {"2026-12-22", "24:00:00", "the host clock's time \"24:00:00\" " + time_expected},
        {"2026-12-22", "12:60:00", "the host clock's time \"12:60:00\" " + time_expected},
        {"2026-12-22", "12:00:60", "the host clock's time \"12:00:60\" " + time_expected},
        {"2026-12-22", "3:00:00", "the host clock's time \"3:00:00\" " + time_expected},
        {"2026-12-22", "03:00", "the host clock's time \"03:00\" " + time_expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // The options are checked while the runtime is constructed, so the error leaves the
            // constructor. Reaching the next line means that a bad value was taken.
            Runtime runtime(clock_options(dir.path(), c.date, c.time));
            ADD_FAILURE() << "accepted";
        } catch (const HostError& error) {
            // The message is a std::string, so this compares the characters and not the pointers.
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// The calendar's own rules at their edges, and fields that a number reader would take for numbers
// (a sign, a space) but a date or time of the clock does not hold.
TEST(HostClockParsingTest, TheCalendarsRulesAndNothingButDigits) {
    struct Case {
        const char* date;
        std::optional<CalendarDate> read;  // nothing: refused
    };
    // The malformed rows keep the ten characters and the dashes in their places, so neither length
    // nor separators give them away: "2026-01--1" has the day field "-1", which a number reader
    // would accept.
    const Case dates[] = {
        {"2000-02-29", CalendarDate{2000, 2, 29}},  // a leap year by the 400-year rule
        {"2100-02-29", std::nullopt},               // no leap year by the 100-year rule
        {"2104-02-29", CalendarDate{2104, 2, 29}},
        {"2026-02-28", CalendarDate{2026, 2, 28}},
        {"2026-12-31", CalendarDate{2026, 12, 31}},
        {"2026-11-31", std::nullopt},
        {"2026-00-10", std::nullopt},
        {"2026-01-00", std::nullopt},
        {"1980-01-01", CalendarDate{1980, 1, 1}},
        {"2107-12-31", CalendarDate{2107, 12, 31}},
        // The month and the day each read from their own digits, never the other's.
        {"2026-01-09", CalendarDate{2026, 1, 9}},
        {"2026-09-01", CalendarDate{2026, 9, 1}},
        {"+026-12-22", std::nullopt},
        {"2026-+1-22", std::nullopt},
        {"2026-01--1", std::nullopt},
        {"2026- 1-22", std::nullopt},
        {"2026-01-2x", std::nullopt},
    };
    for (const Case& c : dates) {
        SCOPED_TRACE(c.date);
        // A refused date has no fields to compare and no day number, so the rest of the loop is
        // for accepted dates only.
        if (!c.read) {
            EXPECT_THROW(HostClock::parse_date(c.date), HostError);
            continue;
        }
        CalendarDate read{};
        ASSERT_NO_THROW(read = HostClock::parse_date(c.date));
        EXPECT_EQ(read, *c.read);
        // The date's day number leads back to it.
        EXPECT_EQ(HostClock::from_day_number(HostClock::day_number(read)), *c.read);
    }
    EXPECT_EQ(HostClock::from_day_number(HostClock::day_number({2100, 2, 28}) + 1),
              (CalendarDate{2100, 3, 1}));
    EXPECT_EQ(HostClock::from_day_number(HostClock::day_number({2000, 2, 28}) + 1),
              (CalendarDate{2000, 2, 29}));
    // The last day of the range: 127 years of 365 days and 31 leap days (32 fourth years less
    // 2100) make 46386 for 2107-01-01, and 364 more days make 46750.
    EXPECT_EQ(HostClock::day_number({2107, 12, 31}), 46750);

    EXPECT_EQ(HostClock::parse_time("23:59:59"), (TimeOfDay{23, 59, 59}));
    for (const char* time :
         {"-3:00:00", "+3:00:00", " 3:00:00", "03:-1:00", "03:00:+1", "03:00:5x"})
        EXPECT_THROW(HostClock::parse_time(time), HostError) << time;
}

// The three texts are fetched first and compared afterwards, so a buffer shared between the
// operations would show up as a wrong date or time. The number's text may be overwritten by the
// last call, so the old pointer is not read after it.
TEST(HostClockOptionsTest, EachTextStaysValidUntilTheNextCallOfItsOwnOperation) {
    TempDir dir;
    Runtime runtime(clock_options(dir.path(), "2026-12-22", "03:00:00"));
    const char* date = runtime.date_text(HostClock::pack_date({2027, 1, 5}));
    const char* time = runtime.time_text(HostClock::pack_time({7, 8, 10}));
    // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit a
    // 32-bit int.
    const char* number = runtime.long_text(-2147483647 - 1);
    EXPECT_STREQ(date, "2027-01-05");
    EXPECT_STREQ(time, "07:08:10");
    EXPECT_STREQ(number, "-2147483648");
    EXPECT_STREQ(runtime.long_text(20000000), "20000000");
}

// Routines for the scheduling tests: each notes its name and the clock's moment in the log.
struct Schedule {
    // Routines are plain functions without arguments, so they can reach the runtime and the log
    // only through statics. The fixture sets the pointer before any routine can run.
    static inline Runtime* runtime = nullptr;
    static inline std::vector<std::string> log;
    // The time noted is the clock's own during the call, which shows whether a routine runs at its
    // due moment or only once the whole advance is over.
    static void note(const char* name) {
        log.push_back(std::string(name) + "@" + runtime->clock().text());
    }
    static void a() { note("a"); }
    static void b() { note("b"); }
    static void c() { note("c"); }
    // The delay counts from the moment of the call, not from the end of the advance: called at
    // 03:00:01, it makes b due at 03:00:06.
    static void again_in_5() {
        note("again_in_5");
        runtime->schedule_routine(5, &b);
    }
    static void at_once() {
        note("at_once");
        runtime->schedule_routine(0, &c);
    }
    // Schedules itself again at each call, so one routine is pending after every run. An advance
    // still ends, because each new due time lies a minute later.
    static void every_minute() {
        note("every_minute");
        runtime->schedule_routine(60, &every_minute);
    }
    static void fails() {
        note("fails");
        throw HostError("the routine failed");
    }
    static void nothing() {}
};

// Gives each test a runtime with a started module, since due routines are dropped once the module
// has stopped. The log is static and outlives a test, so it is cleared here. The destructor's body
// runs before the members are destroyed, so the static pointer is null by the time the runtime
// goes.
class HostClockScheduleTest : public ::testing::Test {
  protected:
    explicit HostClockScheduleTest(std::string date = "2026-12-22", std::string time = "03:00:00")
        : runtime_(clock_options(dir_.path(), date, time)) {
        Schedule::runtime = &runtime_;
        Schedule::log.clear();
        runtime_.start_module(&Schedule::nothing);
    }
    ~HostClockScheduleTest() override {
        bind_module_host(nullptr);
        Schedule::runtime = nullptr;
    }

    // Declared before the runtime, whose initializer uses its path; the runtime is therefore
    // destroyed first, while the directory still exists.
    TempDir dir_;
    Runtime runtime_;
};

// Routines due at the same second keep the order in which they were scheduled: b and a at
// 03:00:05, then a and c at 03:00:10. The advance of 4 reaches none of them; the further 6 ends
// exactly at 03:00:10, and what is due at the end moment still runs. Only b, due at 03:00:11, is
// left.
TEST_F(HostClockScheduleTest, RoutinesRunByDueTimeThenBySchedulingOrder) {
    runtime_.schedule_routine(10, &Schedule::a);
    runtime_.schedule_routine(5, &Schedule::b);
    runtime_.schedule_routine(10, &Schedule::c);
    runtime_.schedule_routine(5, &Schedule::a);
    runtime_.schedule_routine(11, &Schedule::b);
    EXPECT_EQ(runtime_.clock().pending(), 5u);

    runtime_.clock().advance(4);
    EXPECT_EQ(Schedule::log, std::vector<std::string>{});
    runtime_.clock().advance(6);
    EXPECT_EQ(Schedule::log,
              (std::vector<std::string>{"b@2026-12-22 03:00:05", "a@2026-12-22 03:00:05",
                                        "a@2026-12-22 03:00:10", "c@2026-12-22 03:00:10"}));
    EXPECT_EQ(runtime_.clock().text(), "2026-12-22 03:00:10");
    EXPECT_EQ(runtime_.clock().pending(), 1u);
}

// The queue is looked at again after each call. again_in_5 at 03:00:01 adds b for 03:00:06, the
// last moment of this advance, and at_once at 03:00:03 adds c for that same second, so c runs
// before b.
TEST_F(HostClockScheduleTest, ARoutineScheduledByARoutineRunsInTheSameAdvanceWhenDue) {
    runtime_.schedule_routine(1, &Schedule::again_in_5);
    runtime_.schedule_routine(3, &Schedule::at_once);
    runtime_.schedule_routine(7, &Schedule::a);
    runtime_.clock().advance(6);
    EXPECT_EQ(Schedule::log, (std::vector<std::string>{
                                 "again_in_5@2026-12-22 03:00:01", "at_once@2026-12-22 03:00:03",
                                 "c@2026-12-22 03:00:03", "b@2026-12-22 03:00:06"}));
    EXPECT_EQ(runtime_.clock().pending(), 1u);  // a, due at 03:00:07
}

// Scheduling never calls the routine itself, even when it is due at once. An advance of 0 leaves
// the time as it is but still runs what is due.
TEST_F(HostClockScheduleTest, AZeroDelayWaitsForTheNextAdvance) {
    runtime_.schedule_routine(0, &Schedule::a);
    EXPECT_EQ(Schedule::log, std::vector<std::string>{});
    runtime_.clock().advance(0);
    EXPECT_EQ(Schedule::log, std::vector<std::string>{"a@2026-12-22 03:00:00"});
}

// Same setup, started 90 seconds before the year ends.
class HostClockAtYearEndTest : public HostClockScheduleTest {
  protected:
    HostClockAtYearEndTest() : HostClockScheduleTest("2026-12-31", "23:58:30") {}
};

// The 180 seconds end at 00:01:30 of the new year. The third call makes the next one due at
// 00:01:31, a second too late for this advance, so it stays pending.
TEST_F(HostClockAtYearEndTest, AcrossMidnightTheDateMovesOn) {
    runtime_.schedule_routine(1, &Schedule::every_minute);
    runtime_.clock().advance(180);
    EXPECT_EQ(Schedule::log, (std::vector<std::string>{"every_minute@2026-12-31 23:58:31",
                                                       "every_minute@2026-12-31 23:59:31",
                                                       "every_minute@2027-01-01 00:00:31"}));
    EXPECT_EQ(runtime_.clock().text(), "2027-01-01 00:01:30");
    EXPECT_EQ(runtime_.today(), HostClock::pack_date({2027, 1, 1}));
    EXPECT_EQ(runtime_.clock().pending(), 1u);
}

// The error passes through advance() to its caller and leaves the clock at the failing routine's
// due time, 03:00:02, not at the 03:00:12 asked for. The routine due at 03:00:03 is still queued
// then; the second advance passes its time and removes it without a call.
TEST_F(HostClockScheduleTest, AFailingRoutineStopsTheModuleAndTheAdvance) {
    runtime_.schedule_routine(2, &Schedule::fails);
    runtime_.schedule_routine(3, &Schedule::a);
    EXPECT_THROW(runtime_.clock().advance(10), HostError);
    EXPECT_FALSE(runtime_.module_running());
    EXPECT_EQ(runtime_.clock().text(), "2026-12-22 03:00:02");
    // The module has stopped: what comes due is dropped, never called.
    runtime_.clock().advance(10);
    EXPECT_EQ(Schedule::log, std::vector<std::string>{"fails@2026-12-22 03:00:02"});
    EXPECT_EQ(runtime_.clock().pending(), 0u);
}

// A refused call changes nothing: no routine is queued and the clock stays where it was. Zero is
// the smallest delay and the smallest advance accepted.
TEST_F(HostClockScheduleTest, BadDelaysAndRoutinesAreRefused) {
    EXPECT_THROW(runtime_.schedule_routine(-1, &Schedule::a), HostError);
    EXPECT_THROW(runtime_.schedule_routine(1, nullptr), HostError);
    EXPECT_THROW(runtime_.clock().advance(-1), HostError);
    EXPECT_EQ(runtime_.clock().pending(), 0u);
    EXPECT_EQ(runtime_.clock().text(), "2026-12-22 03:00:00");
}

}  // namespace
}  // namespace zantok::testing
