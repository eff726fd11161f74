// Runs the zantok executable as a child process and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace zantok::testing {

struct CommandResult {
    int exit_code;  // the exit status; 128 + the signal number when a signal ended it
    std::string out;
    std::string err;
};

// Runs ZANTOK_BINARY with args (no shell), feeds it stdin_text and waits for it to end. Throws
// std::runtime_error when the process cannot be started.
CommandResult run_zantok(const std::vector<std::string>& args, const std::string& stdin_text = "");

}  // namespace zantok::testing
