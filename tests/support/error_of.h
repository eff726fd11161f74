// What a call that should be refused says: the words of the HostError it throws.
#pragma once

#include <functional>
#include <string>

#include "runtime/host_error.h"

namespace zantok::testing {

// The message of the HostError call throws, or "" when it returns (any other exception passes
// through, so that a refusal of the wrong kind fails the test as an error).
inline std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const HostError& error) {
        return error.what();
    }
    return "";
}

}  // namespace zantok::testing
