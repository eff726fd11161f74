// zantok backup: the verb that copies a whole board while it runs.
#pragma once

#include <CLI/CLI.hpp>

namespace zantok::cli {

void add_backup_command(CLI::App& app);

}  // namespace zantok::cli
