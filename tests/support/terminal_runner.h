// Runs the zantok executable with its standard error on a pseudo-terminal, as a sysop at a
// terminal runs it, and captures what each of its outputs got.
#pragma once

#include <string>
#include <vector>

#include "tests/support/cli_runner.h"

namespace zantok::testing {

// Runs ZANTOK_BINARY with args (no shell): standard input empty, standard output a pipe,
// standard error the terminal side of a pseudo-terminal in raw mode (so that its bytes arrive as
// written). err holds what the terminal got. Throws std::runtime_error when the process or the
// pseudo-terminal cannot be made.
CommandResult run_zantok_on_terminal(const std::vector<std::string>& args);

}  // namespace zantok::testing
