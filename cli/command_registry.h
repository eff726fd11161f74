// How each verb of the zantok command adds itself: one file per verb registers here.
#pragma once

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

namespace zantok::cli {

using CommandAdder = std::function<void(CLI::App& app)>;

// Every verb's adder, in the order the files registered them.
std::vector<CommandAdder>& command_adders();

// A file-level static of this type registers one verb.
struct CommandRegistration {
    explicit CommandRegistration(CommandAdder adder) {
        command_adders().push_back(std::move(adder));
    }
};

// A verb reports failure by throwing this (or any std::exception); main prints it and exits 1.
struct CommandFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A verb reports a command line it cannot use (a value of the wrong form or out of range that
// only the verb itself can judge) by throwing this before it touches the BBS; main prints it
// after the verb's name and exits 2, as for the command line's own errors.
struct UsageError : CommandFailed {
    using CommandFailed::CommandFailed;
};

}  // namespace zantok::cli
