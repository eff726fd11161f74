// The error the embedded host raises when a host operation cannot be carried out.
#pragma once

#include <stdexcept>
#include <string>

namespace zantok {

// What went wrong, where and why, in one sentence a sysop can act on. The runtime throws it from
// inside a host operation; it unwinds through the module (which holds no resources of its own)
// to the runtime's caller, which stops running the module.
class HostError : public std::runtime_error {
  public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zantok
