// zantok accounts key: the SSH public keys a user may log on with through the board's SSH door.
#pragma once

#include <CLI/CLI.hpp>

namespace zantok::cli {

void add_key_command(CLI::App& accounts);

}  // namespace zantok::cli
