// Watches the raw bytes of a telnet line for a subnegotiation that goes on and on.
#pragma once

#include <cstddef>
#include <string_view>

namespace zantok::server {

// Follows IAC SB ... IAC SE through the bytes as they come (in any pieces) and counts the bytes
// of the subnegotiation under way, its option byte among them (IAC IAC inside counts once).
// libtelnet gathers a subnegotiation whole before it reports it; this stops a caller who never ends
// one long before that costs anything.
class SubnegotiationGuard {
  public:
    explicit SubnegotiationGuard(size_t most_bytes) : most_bytes_(most_bytes) {}

    // False once a subnegotiation has carried more than most_bytes bytes.
    bool pass(std::string_view bytes);

  private:
    enum class State { data, command, inside, inside_command };
    size_t most_bytes_;
    State state_ = State::data;
    size_t inside_bytes_ = 0;
};

}  // namespace zantok::server
