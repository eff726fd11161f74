// Checks on the values of options: the host clock's date and time.
#include "cli/option_checks.h"

#include "runtime/host_clock.h"
#include "runtime/host_error.h"

namespace zantok::cli {

namespace {

// The clock's own parser judges the text, so that what the command line accepts is exactly what
// the host clock can be set to; its refusal says what was expected.
template <typename Parse>
CLI::Validator clock_check(Parse parse) {
    return CLI::Validator(
        [parse](std::string& text) -> std::string {
            try {
                parse(text);
                return {};
            } catch (const HostError& refused) {
                return refused.what();
            }
        },
        "");
}

}  // namespace

CLI::Validator host_clock_date() {
    return clock_check([](const std::string& text) { HostClock::parse_date(text); });
}

CLI::Validator host_clock_time() {
    return clock_check([](const std::string& text) { HostClock::parse_time(text); });
}

}  // namespace zantok::cli
