// The limits that keep one caller from holding up the others; a caller past one is cut off.
#pragma once

#include <cstddef>

namespace zantok::server {

// The longest line a caller can type; a key more rings the bell instead.
inline constexpr size_t max_line_length = 79;
// The most bytes one telnet subnegotiation may carry; an endless one is cut off.
inline constexpr size_t max_subnegotiation_bytes = 1024;
// The most output that may wait for a caller who does not read it.
inline constexpr size_t max_queued_output_bytes = 256 * 1024;
// Input a caller may send at once, and how fast the allowance comes back: a typist, or a paste
// of a few lines, never comes near it; a flood does.
inline constexpr size_t input_burst_bytes = 16 * 1024;
inline constexpr size_t input_bytes_per_second = 4 * 1024;
// Failed logons before the line is closed; each doubles the wait before the next try.
inline constexpr int max_failed_logons = 3;
inline constexpr int first_failure_delay_seconds = 1;
// How long a closing line waits for the caller to hang up once the last output has gone.
inline constexpr int drain_seconds = 5;
// How long callers' last output may take to leave once the system is going down.
inline constexpr int shutdown_grace_seconds = 3;

}  // namespace zantok::server
