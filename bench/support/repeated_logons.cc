// Callers who call again and again, each call one logon or one guess at a password, driven by
// the benchmark's own poll: how long each waited for its answer.
#include "bench/support/repeated_logons.h"

#include <stdexcept>
#include <utility>

namespace zantok::bench {

namespace {

constexpr const char* menu_prompt = "Your choice: ";
constexpr const char* failed_logon = "not known here";

}  // namespace

RepeatedLogons::RepeatedLogons(uint16_t port, std::vector<Line> lines) : port_(port) {
    for (Line& line : lines) {
        Calling calling;
        calling.line = std::move(line);
        lines_.push_back(std::move(calling));
    }
    for (Calling& calling : lines_) call(calling);
}

void RepeatedLogons::call(Calling& calling) {
    calling.telnet.reset();
    if (stopping_ || (calling.line.calls && calling.made >= *calling.line.calls)) {
        calling.step = Step::finished;
        return;
    }
    calling.telnet.emplace(port_, TelnetLine::Echo::none, calling.line.from);
    calling.step = Step::user_id;
}

void RepeatedLogons::add_to_poll(std::vector<pollfd>& polled) const {
    for (const Calling& calling : lines_)
        polled.push_back(
            {calling.telnet ? calling.telnet->socket() : -1, static_cast<short>(POLLIN), 0});
}

void RepeatedLogons::handle(const std::vector<pollfd>& polled, size_t first) {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].telnet && (polled[first + i].revents & (POLLIN | POLLHUP)) != 0)
            advance(i);
}

void RepeatedLogons::advance(size_t index) {
    Calling& calling = lines_[index];
    TelnetLine& telnet = *calling.telnet;
    const bool open = telnet.read();
    for (;;) {
        if (calling.step == Step::user_id && telnet.take("User-id: ")) {
            telnet.send(calling.line.user_id + "\r\n", "the user-id");
            calling.step = Step::password;
        } else if (calling.step == Step::password && telnet.take("Password: ")) {
            telnet.send(calling.line.password + "\r\n", "the password");
            calling.sent = LogonClock::now();
            calling.step = Step::answer;
        } else if (calling.step == Step::answer &&
                   (telnet.received().find(menu_prompt) != std::string::npos ||
                    telnet.received().find(failed_logon) != std::string::npos)) {
            const bool logged_on = telnet.received().find(menu_prompt) != std::string::npos;
            calls_.push_back({index, calling.sent, LogonClock::now(), logged_on});
            ++calling.made;
            call(calling);
            return;
        } else {
            break;
        }
    }
    if (!open)
        throw std::runtime_error("the line of " + calling.line.user_id + " from " +
                                 calling.line.from + " was closed before its answer");
}

bool RepeatedLogons::done() const {
    for (const Calling& calling : lines_)
        if (calling.step != Step::finished)
            return false;
    return true;
}

}  // namespace zantok::bench
