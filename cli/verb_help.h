// The last lines of the command's help and of every verb's: what the host clock reads when --date
// and --time are not given, the exit statuses, the environment variables and an example.
#pragma once

#include <span>
#include <string_view>

#include <CLI/CLI.hpp>

namespace zantok::cli {

// One verb's example, by the verb's words as typed after "zantok" ("accounts import").
struct VerbExample {
    std::string_view verb;
    std::string_view command;  // a whole command line, "zantok ..."
    std::string_view gloss;    // what it does, in a few words
};

// Every verb's example, in the order of the verbs' names. A verb the command does not have is
// passed over, so that the table may run ahead of the verbs.
std::span<const VerbExample> verb_examples();

// The examples the command's own help gives: a board laid out, filled, renewed and run.
std::span<const VerbExample> command_examples();

// Sets the footer of app and of every verb below it, from the verbs as they stand: call it once
// every verb is added. A verb that takes --date is told what the clock reads without it.
void add_help_footers(CLI::App& app);

}  // namespace zantok::cli
