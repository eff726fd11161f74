// Failed logons counted per user-id and per calling address over a sliding window, and when the
// next password check for each may start.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zantok::server {

// Which side of a check a count is kept for.
enum class LogonSide { user_id, address };
const char* logon_side_words(LogonSide side);

// A user-id or an address that has begun to be held off: told once per spell.
struct LogonHoldOff {
    LogonSide side;
    std::string who;  // the user-id as the caller typed it, or the address
    int failures;     // in the window when the spell began
    std::chrono::seconds wait;
};
// The hold-off as the sysop's view and the audit trail say it:
//   user-id "ALICE" held off after 5 failed logons: the next check waits 2 s, and twice as long
//   after each failure more
std::string hold_off_words(const LogonHoldOff& held);

// The rules, with the defaults of serve_limits.h:
// - A failure counts against the user-id (compared without regard to ASCII case) and, when the
//   check came with one, against the address; failures older than the window are forgotten.
// - With n failures in the window and k checks under way, a check may start at once while
//   n + k < free_failures: even if every one under way fails, this one is still free. Otherwise
//   it waits for the checks under way, and then until hold(n) after the latest failure, where
//   hold(n) = first_hold doubled (n - free_failures) times, at most longest_hold.
// - A right password clears no count. Not the user-id's: the guessers would then have their
//   free failures again each time the real user logged on between their guesses. Not the
//   address's: an address could wipe its guesses at one account by logging on to another. The
//   failures are forgotten only as the window passes them.
// - What a right password does instead is make its address known: an address from which the
//   user-id logged on (one of the latest known_addresses_kept of each user-id, since the board
//   started) is the user's own, and its checks of that user-id are not held by the user-id's
//   failures, only by the address's own. Guessers elsewhere so cannot keep the real user waiting
//   where the user has logged on before; from a new address the real user waits as any caller
//   does, at most the ceiling and the turns of the checks that came before.
// - A spell of a side begins when a check must wait for its failures, and ends when they fall
//   back below free_failures; each spell is told once.
//
// Not thread-safe: the caller holds its own lock.
class LogonLimits {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Rules {
        int free_failures;
        std::chrono::seconds first_hold;
        std::chrono::seconds longest_hold;
        std::chrono::seconds window;
    };
    static Rules serve_rules();

    explicit LogonLimits(Clock clock = std::chrono::steady_clock::now, Rules rules = serve_rules());

    // Whether a check for user_id from address (empty: not known) may start now. When it may
    // not, not_before is the earliest it could, or nothing when it waits for a check under way
    // to end. held_off holds the spells that this question began.
    struct Start {
        bool now;
        std::optional<TimePoint> not_before;
        std::vector<LogonHoldOff> held_off;
    };
    Start may_start(const std::string& user_id, const std::string& address);

    // A check may_start allowed has started; finished is called once for each.
    void started(const std::string& user_id, const std::string& address);
    enum class Outcome { failed, succeeded, not_counted };
    void finished(const std::string& user_id, const std::string& address, Outcome outcome);

    // The failures in the window now, for the sysop's view and the tests.
    int failures(LogonSide side, const std::string& who);
    // The user-ids and addresses with a count kept, for the tests of forgetting.
    size_t counts_kept() const { return user_ids_.size() + addresses_.size(); }
    // The wait after the latest of n failures, nothing while they are free.
    std::optional<std::chrono::seconds> hold_after(int failures) const;

  private:
    struct Count {
        std::deque<TimePoint> failures;
        int under_way = 0;
        bool in_spell = false;
    };
    using Counts = std::map<std::string, Count>;

    Count* find(LogonSide side, const std::string& who);
    Count& count(LogonSide side, const std::string& who);
    // Forgets the failures past the window, ends a spell they no longer hold, and drops a count
    // with nothing left in it.
    void forget_old(Counts& counts, Counts::iterator at, TimePoint now);
    // Whether one side lets a check start now, and if not from when.
    bool side_allows(Count& count, TimePoint now, std::optional<TimePoint>& not_before) const;
    Counts& counts(LogonSide side) { return side == LogonSide::user_id ? user_ids_ : addresses_; }
    static std::string key(LogonSide side, const std::string& who);

    static constexpr int sweep_every = 1024;
    static constexpr size_t known_addresses_kept = 4;
    // The addresses user_id has logged on from, the latest last.
    std::map<std::string, std::deque<std::string>> known_addresses_;
    bool known_address(const std::string& user_id, const std::string& address) const;

    Clock clock_;
    Rules rules_;
    int finished_since_sweep_ = 0;
    Counts user_ids_;
    Counts addresses_;
};

}  // namespace zantok::server
