// The night's progress on a terminal: one line of standard error, rewritten in place as the
// accounts are read, and cleared when the night is done.
#include "cli/progress_line.h"

#include <unistd.h>

#include <cerrno>

namespace zantok::cli {

namespace {

// Compared with a strict less-than in update, so a count that comes exactly 100 ms after the last
// line is drawn.
constexpr auto least_between_lines = std::chrono::milliseconds(100);

// 1234567 as "1,234,567". Built by appending: GCC 12 takes inserts into a short string for
// overlapping copies.
std::string grouped(int64_t number) {
    // The digits are taken without the sign, so that the grouping below counts digits only: -1234
    // becomes "-1,234".
    const std::string digits = std::to_string(number < 0 ? -number : number);
    std::string text;
    if (number < 0)
        text.push_back('-');
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 1234567 that
        // is at i = 1 (six left) and i = 4 (three left). The test for i > 0 keeps 123456 from
        // starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// Each range drops the unit below its smallest: 59 gives "59 s", 60 gives "1 min 0 s", and 3661
// gives "1 h 1 min", its last second left out.
std::string duration_text(int64_t seconds) {
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

}  // namespace

std::string progress_text(int64_t read, int64_t total, std::chrono::nanoseconds elapsed) {
    std::string text = "zantok: " + grouped(read);
    const bool within_total = read <= total;
    if (within_total)
        text += " of " + grouped(total);
    text += " accounts read";
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // Both divisions below depend on this: no time gone by would divide the count by zero, and a
    // count of zero would make the rate zero and then divide the remainder by it.
    if (seconds <= 0 || read <= 0)
        return text;
    const double rate = static_cast<double>(read) / seconds;
    text += ", " + grouped(static_cast<int64_t>(rate)) + " a second";
    // The same condition keeps total - read from going negative. Adding 0.5 rounds to the nearest
    // second: 250,000 of 1,000,000 read in 1.25 s is 200,000 a second, and 750,000 left take 3.75
    // s, shown as "4 s left".
    if (within_total)
        text +=
            ", " +
            duration_text(static_cast<int64_t>(static_cast<double>(total - read) / rate + 0.5)) +
            " left";
    return text;
}

// The rate is reckoned from this moment, so time spent between construction and the first account
// counts as reading time.
ProgressLine::ProgressLine(int descriptor, int64_t total)
    : descriptor_(descriptor),
      shown_(isatty(descriptor) == 1),
      total_(total),
      started_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    clear();
}

void ProgressLine::update(int64_t read) {
    if (!shown_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A count that comes too early is dropped, not kept for later. any_shown_ lets the first one
    // through whatever the clock reads, since last_shown_ holds no real time yet.
    if (any_shown_ && now - last_shown_ < least_between_lines)
        return;
    any_shown_ = true;
    last_shown_ = now;
    const std::string text = progress_text(read, total_, now - started_);
    std::string line(1, '\r');
    line.append(text);
    // A text of 60 characters after one of 64 gets four spaces, which blank the old tail. width_
    // then takes the text's length without the padding, as those cells are empty already.
    if (text.size() < width_)
        line.append(width_ - text.size(), ' ');
    width_ = text.size();
    write_out(line);
}

void ProgressLine::clear() {
    // A width of zero means that nothing stands on the line, so a second clear, such as the
    // destructor's after an explicit one, writes nothing.
    if (!shown_ || width_ == 0)
        return;
    std::string blank(1, '\r');
    blank.append(width_, ' ');
    blank.push_back('\r');
    write_out(blank);
    width_ = 0;
}

void ProgressLine::attach(NightOptions& options) {
    if (!shown_)
        return;
    options.progress_every = accounts_per_update;
    // The callback holds a bare pointer to this object, which must therefore outlive every night
    // run with these options.
    options.progress = [this](int64_t read) { update(read); };
}

void ProgressLine::write_out(const std::string& text) {
    // Progress is a courtesy: a terminal that refuses it loses the line, never the night.
    size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the text, so the loop goes on from the first byte not yet
        // written.
        const ssize_t result = ::write(descriptor_, text.data() + written, text.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0) {
            // Turning shown_ off makes every later update and clear return at once, so a failed
            // descriptor is not tried again.
            shown_ = false;
            return;
        }
        written += static_cast<size_t>(result);
    }
}

}  // namespace zantok::cli
