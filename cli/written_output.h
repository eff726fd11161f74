// The last check of a verb that prints what the module did: its standard output reached its end
// (a full disk or a closed pipe otherwise loses it without a word).
#pragma once

#include <iostream>
#include <string>

#include "cli/commands.h"

namespace zantok::cli {

// Flushes standard output; when any of it could not be written, a CommandFailed saying that
// what was done was done, and which of its output was lost.
inline void require_written(const std::string& done, const std::string& lost) {
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed(done + ", but " + lost + " cannot be written to standard output");
}

}  // namespace zantok::cli
