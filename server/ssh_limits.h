// The limits of the SSH door on callers who have not logged on yet, each a named setting with
// its default, as the telnet door's are in serve_limits.h.
#pragma once

#include <chrono>
#include <cstddef>

namespace zantok::server {

// A caller who has not logged on (the key exchange and the authentication) within
// logon_deadline_seconds of serve_limits.h is let go, as a telnet caller is.
// At most this many SSH callers may be logging on at once; a call beyond them is closed at once.
inline constexpr size_t most_ssh_callers_logging_on = 16;
// Authentication requests one connection may make (each password, each key offered) before it
// is let go.
inline constexpr int most_ssh_auth_tries = 10;
// Output from the board waiting for a caller's SSH channel: no more is read from the board's side
// until the caller's client takes it (and the board cuts off a caller who never does).
inline constexpr size_t most_ssh_output_waiting = 64 * 1024;
// Input from the caller waiting for the board; past it the caller's client is made to wait.
inline constexpr size_t most_ssh_input_waiting = 64 * 1024;
// How long the door's look-up of a caller's keys waits for keys.dat while another program (the
// sysop adding a key) writes it: short, since every SSH caller waits meanwhile.
inline constexpr std::chrono::milliseconds ssh_key_file_busy_timeout{500};
// How long the door waits, each time round, for something to happen before it looks at its
// callers' limits again, in milliseconds.
inline constexpr int ssh_door_tick_ms = 100;

}  // namespace zantok::server
