// How the zantok command words a command line it cannot use: which verb, and what is wrong.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace zantok::cli {

// The verbs the command line reached, as typed after "zantok" ("nightly", "accounts import");
// empty when it reached none.
std::string verb_path(const CLI::App& app);

// The first line of a usage error, without the "zantok: " and verb in front: an unknown option
// or verb or a stray argument first (it is most likely what the rest went wrong on), then a
// missing verb, then what the command line parser found.
std::string usage_problem(const CLI::App& app, const CLI::ParseError& error);

// The line under a usage error that points at the help of the verb reached.
std::string usage_hint(const CLI::App& app);

}  // namespace zantok::cli
