// Every verb that reads a BBS refuses a directory that is none in the same words, naming the
// directory as the terminal may show it, and creates nothing there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

// A backslash and an escape sequence in the name: the message doubles the one and spells out
// the other, so that the name shown is the name and the terminal is left alone.
const std::string odd_name = "odd \\ \x1b[2J";
const std::string odd_name_shown = "odd \\\\ \\x1b[2J";

struct Verb {
    std::vector<std::string> args;  // --dir DIR follows
    // The keyed file the verb refuses to do without, as the refusal names it; empty when the
    // directory alone will do.
    std::string needs = "account database accounts.dat";
};

const std::vector<Verb> verbs_that_read_a_bbs = {
    {{"nightly"}},
    {{"nightly", "--dry-run"}},
    {{"explain", "ALICE"}},
    {{"mail"}},
    {{"start"}},
    {{"logon", "ALICE"}},
    {{"logoff", "ALICE"}},
    {{"monitor", "--online", "ALICE"}},
    {{"expand", "ALICE", "{ZANCLUSER}"}},
    {{"accounts", "list"}},
    {{"accounts", "export"}},
    {{"classes", "list"}, "class database bbsclas.dat"},
    {{"classes", "export"}, "class database bbsclas.dat"},
    {{"ledger"}, ""},
    {{"log"}, ""},
    {{"audit"}, ""},
    {{"accounts", "import", "absent.csv"}, ""},
};

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
    return line;
}

TEST(BbsCheck, AMissingDirectoryIsRefusedInTheSameWordsByEveryVerb) {
    TempDir dir;
    const fs::path missing = dir.path() / odd_name;
    for (const Verb& verb : verbs_that_read_a_bbs) {
        SCOPED_TRACE(joined(verb.args));
        std::vector<std::string> args = verb.args;
        args.insert(args.end(), {"--dir", missing.string()});
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err,
                  "zantok: no BBS directory " + (dir.path() / odd_name_shown).string() + "\n");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(BbsCheck, ADirectoryWithoutTheKeyedFileIsRefusedAndLeftEmpty) {
    TempDir dir;
    const fs::path empty = dir.path() / odd_name;
    fs::create_directory(empty);
    for (const Verb& verb : verbs_that_read_a_bbs) {
        if (verb.needs.empty())
            continue;
        SCOPED_TRACE(joined(verb.args));
        std::vector<std::string> args = verb.args;
        args.insert(args.end(), {"--dir", empty.string()});
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, "zantok: " + (dir.path() / odd_name_shown).string() + " holds no " +
                                  verb.needs + " (lay out a BBS with zantok init)\n");
        EXPECT_TRUE(fs::is_empty(empty));
    }
}

}  // namespace
}  // namespace zantok::testing
