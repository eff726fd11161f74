// The host clock: today and now, and the routines scheduled on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_services.h"

namespace zantok {

class Runtime;

struct CalendarDate {
    int year = 1980;  // 1980 to 2107
    int month = 1;    // 1 to 12
    int day = 1;      // 1 to the month's last day
    bool operator==(const CalendarDate&) const = default;
};

struct TimeOfDay {
    int hours = 0;    // 0 to 23
    int minutes = 0;  // 0 to 59
    int seconds = 0;  // 0 to 59
    bool operator==(const TimeOfDay&) const = default;
};

// The host's clock. It starts at the system clock's local date and time, or at the date and time
// of the RuntimeOptions, and then stands still: only advance() moves it on, so that a run is the
// same every time. Routines scheduled on it are called when advance() reaches their due time.
class HostClock {
  public:
    static constexpr int first_year = 1980;
    static constexpr int last_year = 2107;

    // Throws HostError when the options' date or time is not one (see parse_date, parse_time).
    explicit HostClock(Runtime& runtime);
    ~HostClock();
    HostClock(const HostClock&) = delete;
    HostClock& operator=(const HostClock&) = delete;

    PackedDate today() const;
    // The time of day to the even second below (PackedTime holds seconds / 2).
    PackedTime now() const;
    CalendarDate date() const;
    TimeOfDay time_of_day() const;
    // Seconds since 1980-01-01 00:00:00 on this clock.
    int64_t seconds() const { return seconds_; }
    // "YYYY-MM-DD HH:MM:SS", the clock's moment to the second.
    std::string text() const;

    // Calls routine once when the clock has moved on by seconds (0 to 32767; 0 means at the
    // next advance). A negative delay or a null routine is a HostError.
    void schedule(int16_t seconds, Routine routine);
    // Scheduled routines not yet called.
    size_t pending() const { return scheduled_.size(); }
    // Moves the clock on by seconds (not negative), calling each routine that comes due on the
    // way in order of due time and then of scheduling, each at its due time and through the
    // runtime's run_module_routine. A routine scheduled by one of them is called in the same
    // advance when it comes due within it. The date moves on across midnight. While the module
    // is not running, routines that come due are dropped instead of called. A HostError from a
    // routine stops the advance at that routine's due time and is passed on.
    void advance(int32_t seconds);

    // The texts of the host's date_text, time_text and long_text; each stays valid until the
    // next call of the same operation.
    const char* date_text(PackedDate date);
    const char* time_text(PackedTime time);
    const char* long_text(int32_t value);

    // DOS packing: date bits 15-9 year - 1980, 8-5 month, 4-0 day; time bits 15-11 hours, 10-5
    // minutes, 4-0 seconds / 2. pack_* throw HostError for a value outside those fields.
    static PackedDate pack_date(const CalendarDate& date);
    static CalendarDate unpack_date(PackedDate date);
    static PackedTime pack_time(const TimeOfDay& time);
    static TimeOfDay unpack_time(PackedTime time);
    // "YYYY-MM-DD" and "HH:MM:SS" of packed values, whatever their fields hold.
    static std::string date_string(PackedDate date);
    static std::string time_string(PackedTime time);
    // "YYYY-MM-DD" (a real date, years 1980 to 2107) and "HH:MM:SS" (24 hours); anything else
    // is a HostError saying what was expected.
    static CalendarDate parse_date(std::string_view text);
    static TimeOfDay parse_time(std::string_view text);
    // Days since 1980-01-01, and back.
    static int64_t day_number(const CalendarDate& date);
    static CalendarDate from_day_number(int64_t days);

  private:
    struct Scheduled {
        int64_t due;
        uint64_t order;
        Routine routine;
    };

    Runtime& runtime_;
    int64_t seconds_ = 0;
    uint64_t next_order_ = 0;
    std::vector<Scheduled> scheduled_;
    std::string date_buffer_;
    std::string time_buffer_;
    std::string long_buffer_;
};

}  // namespace zantok
