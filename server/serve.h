// `zantok serve`: the board on the embedded host, with callers on its lines, until SIGINT or
// SIGTERM.
#pragma once

#include <ostream>

#include "server/serve_options.h"

namespace zantok::server {

// Starts the module once, listens, and serves callers until SIGINT or SIGTERM; then tells every
// caller that the system is going down, logs each off, runs the module's shutdown and returns 0.
// It returns 1 when going down lost something (what callers used that could not be stored), and
// throws a HostError saying why when the board cannot start (a refused HOST.MCV, the module, an
// address that cannot be listened on). The sysop's view goes to view.
int serve(const ServeOptions& options, std::ostream& view);

}  // namespace zantok::server
