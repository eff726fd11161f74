// What `zantok serve` is told: where the board is, where it listens, and how its clock runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/serve_limits.h"

namespace zantok::server {

struct ServeOptions {
    std::filesystem::path directory{};       // the BBS directory
    std::filesystem::path module_library{};  // libzantok.so
    // The zantok command whose nightly verb runs the board's night in a process of its own.
    std::filesystem::path night_command{};
    bool telnet = true;                     // the telnet door is open
    std::string listen_host = "127.0.0.1";  // an address, never a name to look up
    uint16_t listen_port = 2323;            // 0: any free port (the sysop view says which)
    bool ssh = false;                       // the SSH door is open
    std::string ssh_host = "127.0.0.1";
    uint16_t ssh_port = 2222;
    int16_t channels = 8;  // channel_count: callers on-line at once
    int night_hours = 3;   // the night comes at this time of the host clock
    int night_minutes = 0;
    int16_t charge_rate = 10;  // credits one minute on-line costs
    // Lines from one address at the logon prompts at once, over both doors.
    size_t logons_per_address = most_lines_logging_on_per_address;
    int idle_minutes = 5;               // host minutes without a key before a caller is logged off
    int clock_rate = 1;                 // host seconds per real second
    std::optional<std::string> date{};  // where the host clock starts: YYYY-MM-DD
    std::optional<std::string> time{};  // and HH:MM:SS (the system's local time when not given)
    bool json = false;                  // the sysop view as one JSON object per line
};

// Sets listen_host and listen_port from "127.0.0.1:2323" or "[::1]:2323"; what is wrong with the
// text, or nothing when it was taken. Whether the host is an address is the listener's to say.
std::optional<std::string> set_listen_address(std::string_view text, ServeOptions& options);
// The same for the SSH door: ssh_host and ssh_port.
std::optional<std::string> set_ssh_address(std::string_view text, ServeOptions& options);
// Sets the night's time from "HH:MM" (00:00 to 23:59); what is wrong, or nothing.
std::optional<std::string> set_night_time(std::string_view text, ServeOptions& options);

}  // namespace zantok::server
