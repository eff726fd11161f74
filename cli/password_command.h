// zantok accounts password: sets or removes the password a user logs on with.
#pragma once

#include <CLI/CLI.hpp>

namespace zantok::cli {

// Adds `password USER --dir DIR [--stdin] [--clear]` to the accounts verb.
void add_password_command(CLI::App& accounts);

}  // namespace zantok::cli
