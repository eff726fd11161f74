// What `zantok serve` is told: where the board is, where it listens, and how its clock runs.
#include "server/serve_options.h"

#include <charconv>

namespace zantok::server {

namespace {

// The whole text must be the number: "23x" stops from_chars short of the end and is refused, as
// are an empty text and a number too big for an int. value may be written even when the answer is
// false.
bool whole_number(std::string_view text, int lo, int hi, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() &&
           value >= lo && value <= hi;
}

// "TEXT": what was expected, appended piece by piece (GCC 12 takes a literal + string in a
// release build for an overlapping copy).
std::string refused(std::string_view text, std::string_view expected) {
    std::string message = "\"";
    message.append(text);
    message.append("\": ");
    message.append(expected);
    return message;
}

}  // namespace

// Returns nothing when the address is taken, otherwise the message; options changes only once host
// and port have both passed.
std::optional<std::string> set_listen_address(std::string_view text, ServeOptions& options) {
    const std::string expected =
        "expected ADDRESS:PORT, an IPv4 address or an IPv6 one in brackets and a port from 0 to "
        "65535 (127.0.0.1:2323, [::1]:2323)";
    // The last colon, since an IPv6 host has its own: "[::1]:2323" parts into "[::1]" and "2323".
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return refused(text, expected);
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return refused(text, expected);
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        // Without brackets, "::1:2323" does not show where the address ends.
        return refused(text, expected);
    }
    int port = 0;
    if (!whole_number(text.substr(colon + 1), 0, 65535, port))
        return refused(text, expected);
    options.listen_host = std::string(host);
    options.listen_port = static_cast<uint16_t>(port);
    return std::nullopt;
}

std::optional<std::string> set_ssh_address(std::string_view text, ServeOptions& options) {
    // The shared parser writes the listen fields, so it fills a scratch copy and the telnet
    // address in options stays as it was.
    ServeOptions scratch;
    if (std::optional<std::string> problem = set_listen_address(text, scratch))
        return problem;
    options.ssh_host = scratch.listen_host;
    options.ssh_port = scratch.listen_port;
    return std::nullopt;
}

std::optional<std::string> set_night_time(std::string_view text, ServeOptions& options) {
    int hours = 0, minutes = 0;
    // The size is tested first, so that text[2] and both substr calls stay within the text; "2:30"
    // is refused, "02:30" gives 2 and 30.
    if (text.size() != 5 || text[2] != ':' || !whole_number(text.substr(0, 2), 0, 23, hours) ||
        !whole_number(text.substr(3, 2), 0, 59, minutes))
        return refused(text, "expected HH:MM from 00:00 to 23:59");
    options.night_hours = hours;
    options.night_minutes = minutes;
    return std::nullopt;
}

}  // namespace zantok::server
