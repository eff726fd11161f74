// The zantok command's helps as the tests of its verbs read them.
#include "tests/support/verb_helps.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/cli_runner.h"

namespace zantok::testing {

// Splits at white space; "" gives no words, so help_of("") runs the command with --help alone.
std::vector<std::string> words_of(const std::string& verb) {
    std::vector<std::string> words;
    std::istringstream in(verb);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string help_of(const std::string& verb) {
    std::vector<std::string> args = words_of(verb);
    args.push_back("--help");
    const CommandResult result = run_zantok(args);
    EXPECT_EQ(result.exit_code, 0) << verb << ": " << result.err;
    return result.out;
}

std::vector<std::string> help_section(const std::string& help, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(help);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Tested before the heading is looked for, so the heading itself is not among the lines. A
        // help without the heading gives no lines.
        if (inside && line.empty())
            break;
        if (inside)
            lines.push_back(line);
        if (line == heading)
            inside = true;
    }
    return lines;
}

// Goes depth first, running the command once for each verb it meets. The first word of a line is
// the name: "import" under "accounts" becomes "accounts import", followed by the verbs below it. A
// help without subcommands ends the descent.
std::vector<std::string> every_verb(const std::string& parent) {
    std::vector<std::string> verbs;
    for (const std::string& line : help_section(help_of(parent), "Subcommands:")) {
        std::istringstream in(line);
        std::string name;
        in >> name;
        const std::string verb = parent.empty() ? name : parent + " " + name;
        verbs.push_back(verb);
        for (const std::string& below : every_verb(verb)) verbs.push_back(below);
    }
    return verbs;
}

}  // namespace zantok::testing
