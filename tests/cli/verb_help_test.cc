// Every verb's help: its exit statuses, the environment, what the clock reads without --date, and
// an example that works as it stands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/verb_helps.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::every_verb;
using ::testing::HasSubstr;
using testing::help_of;
using testing::help_section;
using testing::run_zantok;
using testing::words_of;

// The command lines of a help's examples: the lines under the heading that start with "zantok".
std::vector<std::string> examples_in(const std::string& help, const std::string& heading) {
    std::vector<std::string> commands;
    for (const std::string& line : help_section(help, heading))
        if (line.starts_with("  zantok "))
            commands.push_back(line.substr(2));
    return commands;
}

// A command line's words, a text in double quotes one word; /srv/ is the root given.
std::vector<std::string> arguments(const std::string& command, const fs::path& root) {
    std::vector<std::string> args;
    std::string word;
    bool quoted = false, any = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                args.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        args.push_back(word);
    for (std::string& arg : args)
        if (arg.starts_with("/srv/"))
            arg = (root / arg.substr(5)).string();
    args.erase(args.begin());  // "zantok"
    return args;
}

TEST(VerbHelp, TheCommandAndEveryVerbTellTheirExitStatusesEnvironmentAndAnExample) {
    const std::vector<std::string> verbs = every_verb();
    ASSERT_GT(verbs.size(), 20u);
    std::vector<std::string> helps = {""};
    helps.insert(helps.end(), verbs.begin(), verbs.end());
    for (const std::string& verb : helps) {
        SCOPED_TRACE(verb.empty() ? "zantok" : verb);
        const std::string help = help_of(verb);
        EXPECT_EQ(help_section(help, "Exit status:").size(), 4u);
        const auto environment = help_section(help, "Environment:");
        ASSERT_FALSE(environment.empty());
        EXPECT_THAT(environment.front(), ::testing::StartsWith("  ZANTOK_MODULE  "));
        EXPECT_THAT(help, HasSubstr("\n  ZANTOK_DEMO    "));
        if (verb.empty()) {
            EXPECT_GE(examples_in(help, "Examples:").size(), 5u);
            EXPECT_THAT(help, HasSubstr("without them it reads the system's local date and time "
                                        "now."));
            continue;
        }
        const auto examples = examples_in(help, "Example:");
        ASSERT_EQ(examples.size(), 1u) << help;
        EXPECT_THAT(examples.front(), ::testing::StartsWith("zantok " + verb + " "));
        // What the clock reads without --date is told exactly where --date is taken.
        const bool takes_date = help.find("\n  --date ") != std::string::npos;
        EXPECT_EQ(help_section(help, "Date and time:").size(), takes_date ? 3u : 0u);
    }
}

// The board the examples are written for: the demo board in /srv/bbs with a class no account is
// in (TRIAL), and its classes and accounts as CSV beside it.
void lay_out_example_root(const fs::path& root) {
    const fs::path bbs = root / "bbs";
    ASSERT_EQ(run_zantok({"init", bbs.string()}).exit_code, 0);
    testing::write_text(root / "trial.csv",
                        "name,class_days,credit_bit,call_limit,day_limit,keys\n"
                        "TRIAL,7,0,30,60,\n");
    ASSERT_EQ(
        run_zantok({"classes", "import", (root / "trial.csv").string(), "--dir", bbs.string()})
            .exit_code,
        0);
    testing::write_text(root / "classes.csv",
                        run_zantok({"classes", "export", "--dir", bbs.string()}).out);
    testing::write_text(root / "accounts.csv",
                        run_zantok({"accounts", "export", "--dir", bbs.string()}).out);
}

// The verbs whose example cannot run to its end here: one waits for callers until it is stopped,
// the other asks for a password on a terminal.
const std::set<std::string> not_run = {"serve", "accounts password"};

TEST(VerbHelp, EveryVerbsExampleRunsAsItStandsOnTheBoardItIsWrittenFor) {
    testing::TempDir scratch;
    const fs::path laid_out = scratch.path() / "laid-out";
    fs::create_directory(laid_out);
    lay_out_example_root(laid_out);
    int run = 0;
    for (const std::string& verb : every_verb()) {
        SCOPED_TRACE(verb);
        const auto examples = examples_in(help_of(verb), "Example:");
        if (examples.empty() || not_run.contains(verb))
            continue;
        const fs::path root = scratch.path() / std::to_string(run++);
        fs::copy(laid_out, root, fs::copy_options::recursive);
        const CommandResult result = run_zantok(arguments(examples.front(), root));
        EXPECT_EQ(result.exit_code, 0) << examples.front() << "\n" << result.err;
    }
    EXPECT_GT(run, 20);
}

// The command's own examples, one after another from an empty directory: a board laid out,
// filled, renewed and run.
TEST(VerbHelp, TheCommandsExamplesRunOneAfterAnother) {
    testing::TempDir root;
    {
        testing::TempDir demo;
        lay_out_example_root(demo.path());
        for (const char* csv : {"classes.csv", "accounts.csv"})
            fs::copy_file(demo.path() / csv, root.path() / csv);
    }
    const auto examples = examples_in(help_of(""), "Examples:");
    ASSERT_FALSE(examples.empty());
    EXPECT_THAT(examples.front(), ::testing::StartsWith("zantok init "));
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        const CommandResult result = run_zantok(arguments(example, root.path()));
        EXPECT_EQ(result.exit_code, 0) << result.err;
    }
}

}  // namespace
}  // namespace zantok
