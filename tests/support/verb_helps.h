// The zantok command's helps as the tests of its verbs read them: a verb's help, the lines under
// one of its headings, and every verb the command has.
#pragma once

#include <string>
#include <vector>

namespace zantok::testing {

// A verb as typed after "zantok" ("accounts import") as its words; "" is the command itself.
std::vector<std::string> words_of(const std::string& verb);
// zantok VERB --help's output; a failure of the test when it does not exit 0.
std::string help_of(const std::string& verb);
// The lines under a heading of a help ("Subcommands:"), up to the empty line that ends them.
std::vector<std::string> help_section(const std::string& help, const std::string& heading);
// Every verb below parent, as typed after "zantok" ("accounts import"), found through the helps.
std::vector<std::string> every_verb(const std::string& parent = "");

}  // namespace zantok::testing
