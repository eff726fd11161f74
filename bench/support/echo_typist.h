// A caller at a prompt who types a letter and erases it again, key after key, so that nothing is
// ever entered, and times how long each key takes to come back: the echo a caller waits for.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "bench/support/samples.h"
#include "bench/support/telnet_line.h"

namespace zantok::bench {

using EchoClock = std::chrono::steady_clock;

struct KeyEcho {
    EchoClock::time_point sent;
    std::optional<EchoClock::time_point> echoed;  // none while the key waits
};

class EchoTypist {
  public:
    // The letter typed, which no text of the board's holds: the server echoes it as itself, and
    // the erase (a backspace) as "\b \b".
    static constexpr char letter = 'q';

    // The first key goes at first; each next one at least interval after the one before, and
    // never before the one before has come back, so that each delay is one key's own.
    EchoTypist(EchoClock::time_point first, EchoClock::duration interval);

    // When the next key is due; none while a key waits for its echo or the typist has stopped.
    std::optional<EchoClock::time_point> next_due() const;
    // Sends the next key when it is due. What the line received before it is forgotten: no echo
    // of this key can be in it.
    void type_if_due(TelnetLine& line, EchoClock::time_point now);
    // Takes the waiting key's echo from what the line received, when it has come.
    void take_echo(TelnetLine& line, EchoClock::time_point now);

    // Types no more once the letter is erased and no key waits, as a caller does who is about to
    // choose from the menu; resume types again from now.
    void stop_at_empty_line() { stopping_ = true; }
    bool stopped() const { return stopping_ && !waiting_ && letter_next_; }
    void resume(EchoClock::time_point now);

    const std::vector<KeyEcho>& keys() const { return keys_; }

  private:
    EchoClock::duration interval_;
    EchoClock::time_point next_;
    bool letter_next_ = true;
    bool waiting_ = false;
    bool stopping_ = false;
    std::vector<KeyEcho> keys_;
};

// The delays, in milliseconds, of the keys that waited for their echo at some moment from from
// to to (sent before to, and echoed after from), when the one that waited longest was sent, and
// how many of them have had no echo yet.
struct EchoFigures {
    Samples delays_ms;
    EchoClock::time_point longest_sent{};
    size_t unanswered = 0;
};
void add_echo_delays(const EchoTypist& typist, EchoClock::time_point from, EchoClock::time_point to,
                     EchoFigures& figures);

}  // namespace zantok::bench
