// The night's progress on a terminal: one line of standard error, rewritten in place as the
// accounts are read, and cleared when the night is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sysop/night_report.h"

namespace zantok::cli {

// "zantok: 250,000 of 1,000,000 accounts read, 180,000 a second, 4 s left". Past the total (an
// account added while the night ran) the total is left out; so are the rate and the time left
// before any time has gone by.
std::string progress_text(int64_t read, int64_t total, std::chrono::nanoseconds elapsed);

// A line shown only when the file descriptor is a terminal; elsewhere (a pipe, a file, cron's
// mail) it writes nothing at all. Each line starts with a carriage return and is padded with
// spaces over what the one before left; clear() overwrites it with spaces and returns to the
// start of the line, so that whatever is written next begins there. The destructor clears too.
class ProgressLine {
  public:
    // total: the accounts the night will read, as counted before it.
    ProgressLine(int descriptor, int64_t total);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether the descriptor is a terminal, and so whether anything is shown.
    bool shown() const { return shown_; }
    // Shows the count, at most ten times a second (the first count at once).
    void update(int64_t read);
    void clear();

    // Has the night call update (every few hundred accounts), when the line is shown.
    void attach(NightOptions& options);

    // Accounts between two calls of update from a night attached.
    static constexpr int64_t accounts_per_update = 256;

  private:
    void write_out(const std::string& text);

    int descriptor_;
    bool shown_;
    int64_t total_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_shown_{};
    bool any_shown_ = false;
    size_t width_ = 0;  // of the line on the terminal now
};

}  // namespace zantok::cli
