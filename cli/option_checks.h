// Checks on the values of options: a value of the wrong form or out of range is a usage error,
// found while the command line is read and before a verb touches the BBS.
#pragma once

#include <charconv>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

namespace zantok::cli {

// A whole number from lo to hi, written in decimal with nothing around it. Anything else (a word,
// a fraction, a sign on an unsigned count, a number beyond the range or beyond Number) is refused
// with a message naming the range.
template <typename Number>
CLI::Validator whole_number(Number lo, Number hi) {
    const std::string range =
        "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            Number value{};
            const char* end = text.data() + text.size();
            auto [stop, error] = std::from_chars(text.data(), end, value);
            if (error == std::errc() && stop == end && value >= lo && value <= hi)
                return {};
            return "\"" + text + "\" is not " + range;
        },
        std::to_string(lo) + " to " + std::to_string(hi));
}

// The host clock's date YYYY-MM-DD and time HH:MM:SS, read as the host clock reads them.
CLI::Validator host_clock_date();
CLI::Validator host_clock_time();

}  // namespace zantok::cli
