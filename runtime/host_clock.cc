// The host clock: today and now, and the routines scheduled on it.
#include "runtime/host_clock.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "runtime/runtime.h"

namespace zantok {

namespace {

namespace chrono = std::chrono;

// Keeps a clock as one count of seconds since the start of 1980 and converts it to and from
// calendar dates, times of day, packed values and texts. The constructor fills the count from the
// options or the system's local time, and after that only advance() changes it. today(), now() and
// text() all go through date() and time_of_day(), which split the count by division. schedule()
// stores due times on the same count, and advance() takes them out in due order.
constexpr int64_t seconds_per_day = 86400;
constexpr chrono::sys_days first_day{chrono::year{HostClock::first_year} / chrono::January / 1};

// Builds the date without checking it: 2023-02-30 gives a value whose ok() is false, which is how
// parse_date refuses it.
chrono::year_month_day civil(const CalendarDate& date) {
    return chrono::year{date.year} / chrono::month{static_cast<unsigned>(date.month)} /
           chrono::day{static_cast<unsigned>(date.day)};
}

// The count decimal digits at text[at] as a number; false for anything else there, a sign too.
bool digits_at(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size())
        return false;
    const char* first = text.data() + at;
    const char* last = first + count;
    // from_chars alone would take a leading minus, so "-5" would pass as a two-character number.
    if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return std::from_chars(first, last, value).ptr == last;
}

// Pads but does not cut: 7 gives "07" and 123 stays "123", so error messages can show values out
// of range.
std::string two(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The digits of value, count of them with leading zeros, from at on: for the fields of a packed
// date or time, which hold no negative value and none of more digits (written for every letter's
// line in the log, where a formatted string apiece costs more than the rest of the line).
void put_digits(char* at, int value, int count) {
    // Goes from right to left because value % 10 yields the last digit first: 1987 is written as
    // 7, 8, 9, 1.
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

HostClock::HostClock(Runtime& runtime) : runtime_(runtime) {
    const RuntimeOptions& options = runtime_.options();
    CalendarDate date;
    TimeOfDay time;
    // With both options given the system clock is not read, so the start depends on the options
    // alone.
    if (!options.date || !options.time) {
        const std::time_t moment = std::time(nullptr);
        std::tm local{};
        localtime_r(&moment, &local);
        // tm_year counts from 1900 and tm_mon from 0.
        date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
        // tm_sec can be 60 in a leap second, which TimeOfDay has no room for.
        time = {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)};
        if (date.year < first_year || date.year > last_year)
            throw HostError("the system clock's year " + std::to_string(date.year) +
                            " lies outside the host clock's years 1980 to 2107; give a date");
    }
    if (options.date)
        date = parse_date(*options.date);
    if (options.time)
        time = parse_time(*options.time);
    // For example, 1980-01-02 01:00:05 gives 1 * 86400 + 3600 + 5 = 90005.
    seconds_ =
        day_number(date) * seconds_per_day + time.hours * 3600 + time.minutes * 60 + time.seconds;
}

HostClock::~HostClock() = default;

CalendarDate HostClock::date() const {
    // The count is not negative, as the start is in 1980 or later, so the division rounds down to
    // the whole day.
    return from_day_number(seconds_ / seconds_per_day);
}

TimeOfDay HostClock::time_of_day() const {
    // From 90005 this leaves 3605, which splits into 01:00:05.
    const int64_t second = seconds_ % seconds_per_day;
    return {static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
            static_cast<int>(second % 60)};
}

PackedDate HostClock::today() const {
    // Throws HostError once advance() has taken the clock past 2107, the last year pack_date
    // accepts.
    return pack_date(date());
}

PackedTime HostClock::now() const {
    return pack_time(time_of_day());
}

std::string HostClock::text() const {
    const CalendarDate day = date();
    const TimeOfDay time = time_of_day();
    return std::to_string(day.year) + "-" + two(day.month) + "-" + two(day.day) + " " +
           two(time.hours) + ":" + two(time.minutes) + ":" + two(time.seconds);
}

void HostClock::schedule(int16_t seconds, Routine routine) {
    if (routine == nullptr)
        throw HostError("schedule_routine: the module gave no routine to call");
    if (seconds < 0)
        throw HostError("schedule_routine: a delay of " + std::to_string(seconds) +
                        " seconds, expected 0 to 32767");
    // The rising order number settles ties between equal due times. A delay of 0 is due at the
    // present second, so even advance(0) calls it.
    scheduled_.push_back({seconds_ + seconds, next_order_++, routine});
}

void HostClock::advance(int32_t seconds) {
    // The message negates in 64 bits because the lowest int32_t has no positive counterpart in 32.
    if (seconds < 0)
        throw HostError("the host clock cannot go back " + std::to_string(-int64_t{seconds}) +
                        " seconds");
    const int64_t target = seconds_ + seconds;
    for (;;) {
        // Searched afresh each round, since the routine just called may have scheduled more and so
        // moved the vector's elements.
        auto next = std::min_element(scheduled_.begin(), scheduled_.end(),
                                     [](const Scheduled& a, const Scheduled& b) {
                                         return a.due != b.due ? a.due < b.due : a.order < b.order;
                                     });
        if (next == scheduled_.end() || next->due > target)
            break;
        // Copied out first, because the erase below invalidates next.
        const Routine routine = next->routine;
        // The routine sees its own due time on the clock, and delays it schedules count from
        // there. In advance(10) from 100, a routine due at 104 that schedules 3 seconds adds one
        // due at 107, still within this call.
        seconds_ = std::max(seconds_, next->due);
        // Removed before the call, so a routine that throws is not called again by a later
        // advance.
        scheduled_.erase(next);
        if (runtime_.module_running())
            runtime_.run_module_routine([&] { routine(); });
    }
    seconds_ = target;
}

const char* HostClock::date_text(PackedDate date) {
    // The member holds the characters because date_string returns a temporary; a buffer per
    // operation keeps a date's text intact while a time is asked for.
    date_buffer_ = date_string(date);
    return date_buffer_.c_str();
}

const char* HostClock::time_text(PackedTime time) {
    time_buffer_ = time_string(time);
    return time_buffer_.c_str();
}

const char* HostClock::long_text(int32_t value) {
    long_buffer_ = std::to_string(value);
    return long_buffer_.c_str();
}

PackedDate HostClock::pack_date(const CalendarDate& date) {
    // Checks the fields' ranges, not the calendar: 1999-02-30 is packed.
    if (date.year < first_year || date.year > last_year || date.month < 1 || date.month > 12 ||
        date.day < 1 || date.day > 31)
        throw HostError("the date " + std::to_string(date.year) + "-" + two(date.month) + "-" +
                        two(date.day) + " cannot be packed: expected years 1980 to 2107");
    // 1996-03-15 becomes 16 << 9 | 3 << 5 | 15 = 8303.
    return static_cast<PackedDate>(((date.year - first_year) << 9) | (date.month << 5) | date.day);
}

CalendarDate HostClock::unpack_date(PackedDate date) {
    // Nothing is checked here: 0 comes back as 1980-00-00.
    return {first_year + (date >> 9), (date >> 5) & 0x0f, date & 0x1f};
}

PackedTime HostClock::pack_time(const TimeOfDay& time) {
    if (time.hours < 0 || time.hours > 23 || time.minutes < 0 || time.minutes > 59 ||
        time.seconds < 0 || time.seconds > 59)
        throw HostError("the time " + two(time.hours) + ":" + two(time.minutes) + ":" +
                        two(time.seconds) + " cannot be packed: expected 00:00:00 to 23:59:59");
    // Halving drops an odd second: 13:45:59 is packed with 29 and unpacks as 13:45:58.
    return static_cast<PackedTime>((time.hours << 11) | (time.minutes << 5) | (time.seconds / 2));
}

TimeOfDay HostClock::unpack_time(PackedTime time) {
    return {time >> 11, (time >> 5) & 0x3f, (time & 0x1f) * 2};
}

std::string HostClock::date_string(PackedDate date) {
    // Years 1980 to 2107, months and days of 0 to 31: four and two digits always.
    const CalendarDate day = unpack_date(date);
    // An array of its own, not a pointer to the literal, so the digits can overwrite the letters
    // while the separators and the terminator stay.
    char text[] = "YYYY-MM-DD";
    put_digits(text, day.year, 4);
    put_digits(text + 5, day.month, 2);
    put_digits(text + 8, day.day, 2);
    return text;
}

std::string HostClock::time_string(PackedTime time) {
    // Hours of 0 to 31, minutes of 0 to 63, seconds of 0 to 62: two digits each.
    const TimeOfDay at = unpack_time(time);
    char text[] = "HH:MM:SS";
    put_digits(text, at.hours, 2);
    put_digits(text + 3, at.minutes, 2);
    put_digits(text + 6, at.seconds, 2);
    return text;
}

CalendarDate HostClock::parse_date(std::string_view text) {
    CalendarDate date;
    // The size is tested first, so that the indexing after it stays inside the text.
    const bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' &&
                        digits_at(text, 0, 4, date.year) && digits_at(text, 5, 2, date.month) &&
                        digits_at(text, 8, 2, date.day);
    // ok() knows the month lengths and leap years: 2000-02-29 passes and 2100-02-29 does not.
    if (!shaped || date.year < first_year || date.year > last_year || !civil(date).ok())
        throw HostError("the host clock's date \"" + std::string(text) +
                        "\" is not one: expected YYYY-MM-DD, a real date in the years 1980 to "
                        "2107");
    return date;
}

TimeOfDay HostClock::parse_time(std::string_view text) {
    TimeOfDay time;
    const bool shaped = text.size() == 8 && text[2] == ':' && text[5] == ':' &&
                        digits_at(text, 0, 2, time.hours) && digits_at(text, 3, 2, time.minutes) &&
                        digits_at(text, 6, 2, time.seconds);
    // No lower bounds are needed, as digits_at yields no negative number.
    if (!shaped || time.hours > 23 || time.minutes > 59 || time.seconds > 59)
        throw HostError("the host clock's time \"" + std::string(text) +
                        "\" is not one: expected HH:MM:SS from 00:00:00 to 23:59:59");
    return time;
}

int64_t HostClock::day_number(const CalendarDate& date) {
    // 1980-01-01 gives 0 and 1980-03-01 gives 60, the 31 days of January and 29 of February.
    return (chrono::sys_days{civil(date)} - first_day).count();
}

CalendarDate HostClock::from_day_number(int64_t days) {
    const chrono::year_month_day date{first_day + chrono::days{days}};
    // chrono's month and day convert only to unsigned, hence the two casts.
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
            static_cast<int>(static_cast<unsigned>(date.day()))};
}

}  // namespace zantok
