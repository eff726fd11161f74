// The typist's keys in turn, a letter and its erase, each sent and its echo looked for.
#include "bench/support/echo_typist.h"

#include <string_view>

namespace zantok::bench {

namespace {
// Alternates a letter with its erase and times each from sending to echo. The caller drives it by
// polling: next_due tells when to act, type_if_due sends, and take_echo looks for the answer, with
// at most one key waiting. letter_next_ flips only when the echo is found, so while a key waits it
// tells which echo to expect.
constexpr std::string_view erase_key = "\b";
constexpr std::string_view erase_echo = "\b \b";
}  // namespace

EchoTypist::EchoTypist(EchoClock::time_point first, EchoClock::duration interval)
    : interval_(interval), next_(first) {}

std::optional<EchoClock::time_point> EchoTypist::next_due() const {
    if (waiting_ || stopped())
        return std::nullopt;
    return next_;
}

void EchoTypist::type_if_due(TelnetLine& line, EchoClock::time_point now) {
    const std::optional<EchoClock::time_point> due = next_due();
    if (!due || now < *due)
        return;
    line.forget_received();
    const char letter_key[] = {letter};
    line.send(letter_next_ ? std::string_view(letter_key, 1) : erase_key, "a typist's key");
    keys_.push_back({now, std::nullopt});
    waiting_ = true;
    // Counted from the actual sending, so a late key delays the next one instead of bunching them.
    next_ = now + interval_;
}

void EchoTypist::take_echo(TelnetLine& line, EchoClock::time_point now) {
    if (!waiting_)
        return;
    const char letter_echo[] = {letter};
    if (!line.take(letter_next_ ? std::string_view(letter_echo, 1) : erase_echo))
        return;
    keys_.back().echoed = now;
    waiting_ = false;
    letter_next_ = !letter_next_;
}

void EchoTypist::resume(EchoClock::time_point now) {
    stopping_ = false;
    next_ = now;
}

void add_echo_delays(const EchoTypist& typist, EchoClock::time_point from, EchoClock::time_point to,
                     EchoFigures& figures) {
    for (const KeyEcho& key : typist.keys()) {
        // Keeps keys whose wait overlaps the span: for 100 to 200 ms, a key sent at 90 and echoed
        // at 110 counts with its full 20 ms.
        if (key.sent > to || (key.echoed && *key.echoed < from))
            continue;
        if (!key.echoed) {
            ++figures.unanswered;
            continue;
        }
        const double delay =
            std::chrono::duration<double, std::milli>(*key.echoed - key.sent).count();
        if (figures.delays_ms.size() == 0 || delay > figures.delays_ms.highest())
            figures.longest_sent = key.sent;
        figures.delays_ms.add(delay);
    }
}

}  // namespace zantok::bench
