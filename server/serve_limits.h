// The limits that keep one caller from holding up the others; a caller past one is cut off.
#pragma once

#include <chrono>
#include <cstddef>

namespace zantok::server {

// The longest line a caller can type; a key more rings the bell instead.
inline constexpr size_t max_line_length = 79;
// The most lines of a comment to the sysop (each at most max_line_length): the line that reaches
// it ends the comment, which is stored with the caller told so.
inline constexpr int max_comment_lines = 15;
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
// Failed logons are also counted per user-id and per calling address (without its port),
// whatever the connection, over a sliding window. The first few in the window are free; past
// them the next check for that user-id (and, apart, from that address) waits after the latest
// failure, the wait doubling with each failure up to a ceiling. Guesses against one user from
// any number of lines and addresses are so held to about one each ceiling. The real user waits
// for the user-id's count not at all from an address it has logged on from since the board
// started, and from a new one at most the ceiling and the turns of the lines that came before.
inline constexpr int free_failed_logons = 5;
inline constexpr std::chrono::seconds first_logon_hold{2};
inline constexpr std::chrono::seconds longest_logon_hold{10 * 60};
inline constexpr std::chrono::minutes failed_logon_window{15};
// The threads that check passwords: from the cores, half of them, at least one and at most this.
inline constexpr unsigned most_password_threads = 4;
// A logon that finds the accounts held by another program is tried again after this pause, this
// many times in all, before the caller is asked to try again later.
inline constexpr std::chrono::seconds logon_retry_while_busy{1};
inline constexpr int logon_tries_while_busy = 10;
// A caller who has not logged on within this many host seconds of the call (the board's clock,
// which --clock-rate speeds up) is told and the line closed. The SSH door gives a caller the
// same time for the key exchange and the authentication.
inline constexpr int logon_deadline_seconds = 60;
// Lines from one calling address (without its port) that may be at the logon prompts at once,
// over both doors (for SSH: the key exchange and the authentication); a call beyond them is told
// so and closed. The default of serve's --logons-per-address, which a board whose callers share
// one address (behind one NAT) raises.
inline constexpr size_t most_lines_logging_on_per_address = 2;
// A door that cannot accept a call for lack of file descriptors turns the waiting call away
// and pauses its accepts this long, instead of finding the call there again at once.
inline constexpr std::chrono::milliseconds accept_pause_out_of_descriptors{100};
// How long a line turned away (every line busy, too many from its address) waits for the caller
// to hang up once the words have gone.
inline constexpr std::chrono::seconds turned_away_line_lingers{10};
// A caller idle this long short of the idle cut-off is told the line closes in a minute; a board
// whose cut-off is no longer than this gives no such word.
inline constexpr int idle_warning_seconds_before = 60;
// How long a closing line waits for the caller to hang up once the last output has gone.
inline constexpr int drain_seconds = 5;
// How long callers' last output may take to leave once the system is going down.
inline constexpr int shutdown_grace_seconds = 3;

// How long a statement on the board's own connection waits for a file another process holds:
// short, since every caller waits while it does. What cannot wait is tried again on the host
// clock (a write-back), or later (a logon, a screen of variables, the mail).
inline constexpr std::chrono::milliseconds loop_busy_timeout{20};
// The night's and the new day's work is off the loop, and may wait as long as a sysop's command.
inline constexpr std::chrono::milliseconds off_loop_busy_timeout{5000};
// A board that starts while another zantok holds the BBS's lock (most often its own night from
// before a restart) waits this long for it before it gives up.
inline constexpr int start_waits_seconds = 60;
// How often it looks whether the lock is free meanwhile.
inline constexpr std::chrono::milliseconds start_lock_poll{100};
// A night or a new day that failed is tried again this many host minutes later, until it is kept.
inline constexpr int night_retry_minutes = 5;
// At most this many missed nights are named, the rest counted.
inline constexpr int most_missed_nights_named = 5;

}  // namespace zantok::server
