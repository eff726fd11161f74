// Callers who call again and again, each call one logon or one guess at a password, driven by
// the benchmark's own poll: how long each waited for its answer.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/telnet_line.h"

namespace zantok::bench {

using LogonClock = std::chrono::steady_clock;

// Each line calls from its address as its user-id with its password: it waits for "User-id: ",
// sends the user-id, waits for "Password: ", sends the password and waits for the answer (the
// menu's prompt "Your choice: ", or the words of a failed logon), then hangs up and calls again,
// until it has made calls calls (none: until stop()).
class RepeatedLogons {
  public:
    struct Line {
        std::string from;
        std::string user_id;
        std::string password;
        std::optional<int> calls;
    };
    // One call's answer: when its password went and when the answer came.
    struct Call {
        size_t line;
        LogonClock::time_point sent;
        LogonClock::time_point answered;
        bool logged_on;
    };

    RepeatedLogons(uint16_t port, std::vector<Line> lines);

    // Appends the sockets to poll; handle() takes the same entries back from first on.
    void add_to_poll(std::vector<pollfd>& polled) const;
    // Reads what came, answers the prompts and calls again; a std::runtime_error when a line is
    // closed before its answer.
    void handle(const std::vector<pollfd>& polled, size_t first);
    // True once every line has made its calls (or was stopped and its call under way ended).
    bool done() const;
    // No line calls again once its call under way has its answer.
    void stop() { stopping_ = true; }

    const std::vector<Call>& calls() const { return calls_; }

  private:
    enum class Step { user_id, password, answer, finished };
    struct Calling {
        Line line;
        int made = 0;
        Step step = Step::user_id;
        std::optional<TelnetLine> telnet;
        LogonClock::time_point sent{};
    };
    void call(Calling& calling);
    void advance(size_t index);

    uint16_t port_;
    std::vector<Calling> lines_;
    std::vector<Call> calls_;
    bool stopping_ = false;
};

}  // namespace zantok::bench
