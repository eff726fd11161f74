// `zantok serve`: the board on the embedded host, with callers on its lines, until SIGINT or
// SIGTERM.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "server/serve_options.h"

namespace zantok::server {

// What was lost by the time the board was down: nothing when both are empty.
struct ServeLosses {
    // What callers used that could not be stored, and other failures of going down.
    std::vector<std::string> failures;
    // The host clock's time of the first line of the sysop's view that could not be written.
    std::optional<std::string> view_lost_since;
};

// Starts the module once, listens, and serves callers until SIGINT or SIGTERM; then tells every
// caller that the system is going down, logs each off, runs the module's shutdown and returns what
// was lost. It throws a HostError saying why when the board cannot start (a refused HOST.MCV, the
// module, an address that cannot be listened on). The sysop's view goes to view; a view that
// cannot be written is said once to errors, and the board goes on.
ServeLosses serve(const ServeOptions& options, std::ostream& view, std::ostream& errors);

}  // namespace zantok::server
