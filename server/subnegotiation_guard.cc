// Watches the raw bytes of a telnet line for a subnegotiation that goes on and on.
#include "server/subnegotiation_guard.h"

namespace zantok::server {

namespace {
constexpr unsigned char iac = 255;
constexpr unsigned char sb = 250;
constexpr unsigned char se = 240;
}  // namespace

bool SubnegotiationGuard::pass(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (state_) {
            case State::data:
                if (byte == iac)
                    state_ = State::command;
                break;
            case State::command:
                // IAC SB opens one; IAC IAC is a data byte; any other command is done.
                state_ = byte == sb ? State::inside : State::data;
                inside_bytes_ = 0;
                break;
            case State::inside:
                if (byte == iac)
                    state_ = State::inside_command;
                else
                    ++inside_bytes_;
                break;
            case State::inside_command:
                if (byte == se) {
                    state_ = State::data;
                } else {
                    // IAC IAC inside is one byte of it; anything else ends it as libtelnet does.
                    state_ = byte == iac ? State::inside : State::data;
                    ++inside_bytes_;
                }
                break;
        }
        if (state_ != State::data && inside_bytes_ > most_bytes_)
            return false;
    }
    return true;
}

}  // namespace zantok::server
