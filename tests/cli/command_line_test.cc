// The zantok command line: what each kind of mistake exits with and says, --help and --version.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Cuts at the first newline. With no newline, find returns npos and substr gives back the whole
// text, so an empty stderr compares as an empty string instead of throwing. The newline itself is
// dropped, so a missing line end goes unnoticed here.
std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Every verb refuses a command line it cannot use with status 2 before it does anything, so the
// directory each case names stays empty. A value just inside its range gets past the check and
// fails on the missing BBS with status 1 instead.
TEST(CommandLine, EachMistakeHasItsStatusAndSaysWhatIsWrong) {
    // The paths below all lie inside this directory, and rows of the table copy them, so they must
    // be built before the table.
    TempDir dir;
    const std::string empty = (dir.path() / "empty").string();
    const std::string missing = (dir.path() / "missing").string();
    // A regular file where init expects its directory. The rows with an accepted --accounts or
    // --seed use it because init makes its directory, so a missing one would not stop it. The file
    // gives status 1 once the number has passed.
    const std::string file = (dir.path() / "file").string();
    fs::create_directory(empty);
    write_text(file, "not a directory\n");

    // Rows fill the members by position, so a new member belongs at the end with a default, as
    // whole has. A row that stops after said is compared as a whole line.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;   // the first line of stderr
        bool whole = true;  // false: the line starts with said (it goes on to list every verb)
    };
    // Refused values are mostly paired with the nearest accepted one. For logon --days, 65536 is
    // one past the end and must give status 2 on the empty directory, while 65535 must give status
    // 1 on the missing one, which proves that the range check let it through. The refused init
    // rows name a path inside the empty directory, so that a directory made too early would show
    // there. Text from the user is expected in its escaped form: the ESC byte in an option comes
    // back as the four characters \x1b.
    const Case cases[] = {
        // Verbs and options the command does not have, or lacks.
        {{}, 2, "zantok: a verb is required: accounts, audit, backup, classes, ", false},
        {{"bogus"}, 2, "zantok: unknown verb \"bogus\"; expected accounts, audit, ", false},
        {{"--bogus"}, 2, "zantok: unknown option --bogus"},
        {{"nightly"}, 2, "zantok: nightly: --dir is required"},
        {{"nightly", "--dir"}, 2, "zantok: nightly: --dir needs a value"},
        {{"nightly", "--dir", empty, "--bogus"}, 2, "zantok: nightly: unknown option --bogus"},
        // The unknown option is the likelier mistake, so it is named before the missing --dir.
        {{"nightly", "--bogus"}, 2, "zantok: nightly: unknown option --bogus"},
        {{"nightly", "--dir", empty, "stray"}, 2, "zantok: nightly: unexpected argument \"stray\""},
        {{"logon", "--dir", empty}, 2, "zantok: logon: user is required"},
        {{"accounts"},
         2,
         "zantok: accounts: a verb is required: import, export, list, set, delete, "
         "password or key"},
        {{"accounts", "bogus", "--dir", empty},
         2,
         "zantok: accounts: unknown verb \"bogus\"; expected import, export, list, set, "
         "delete, password or key"},
        {{"accounts", "import", "--dir", empty}, 2, "zantok: accounts import: FILE is required"},
        {{"accounts", "password", "--dir", empty},
         2,
         "zantok: accounts password: USER is required"},
        {{"accounts", "password", "ALICE", "--dir", empty, "--stdin", "--clear"},
         2,
         "zantok: accounts password: --stdin excludes --clear"},
        {{"accounts", "key", "ALICE", "--dir", empty, "--add", "k.pub", "--list"},
         2,
         "zantok: accounts key: --add excludes --list"},
        {{"accounts", "key", "ALICE", "--dir", empty, "--json"},
         2,
         "zantok: accounts key: --json requires --list"},
        {{"nightly", "--dir", empty, "--\x1b[2J"}, 2, "zantok: nightly: unknown option --\\x1b[2J"},

        // The host clock's date and time.
        {{"nightly", "--dir", empty, "--date", "2026-13-01"},
         2,
         "zantok: nightly: --date: the host clock's date \"2026-13-01\" is not one: expected "
         "YYYY-MM-DD, a real date in the years 1980 to 2107"},
        {{"explain", "ALICE", "--dir", empty, "--date", "2026-3-01"},
         2,
         "zantok: explain: --date: the host clock's date \"2026-3-01\" is not one: expected "
         "YYYY-MM-DD, a real date in the years 1980 to 2107"},
        {{"logon", "ALICE", "--dir", empty, "--time", "24:00:00"},
         2,
         "zantok: logon: --time: the host clock's time \"24:00:00\" is not one: expected "
         "HH:MM:SS from 00:00:00 to 23:59:59"},
        {{"nightly", "--dir", missing, "--date", "2024-02-29", "--time", "23:59:59"},
         1,
         "zantok: no BBS directory " + missing},

        // Whole numbers at and beyond each end of their range.
        {{"logon", "ALICE", "--dir", empty, "--days", "65536"},
         2,
         "zantok: logon: --days: \"65536\" is not a whole number from 0 to 65535"},
        {{"logoff", "ALICE", "--dir", empty, "--days", "-1"},
         2,
         "zantok: logoff: --days: \"-1\" is not a whole number from 0 to 65535"},
        {{"logon", "ALICE", "--dir", missing, "--days", "65535"},
         1,
         "zantok: no BBS directory " + missing},
        {{"logon", "ALICE", "--dir", empty, "--credits", "2147483648"},
         2,
         "zantok: logon: --credits: \"2147483648\" is not a whole number from -2147483648 to "
         "2147483647"},
        {{"logon", "ALICE", "--dir", empty, "--credits", "12x"},
         2,
         "zantok: logon: --credits: \"12x\" is not a whole number from -2147483648 to "
         "2147483647"},
        {{"logon", "ALICE", "--dir", missing, "--credits", "-2147483648"},
         1,
         "zantok: no BBS directory " + missing},
        {{"monitor", "--dir", empty, "--online", "ALICE", "--ticks", "0"},
         2,
         "zantok: monitor: --ticks: \"0\" is not a whole number from 1 to 100000"},
        {{"monitor", "--dir", empty, "--online", "ALICE", "--ticks", "100001"},
         2,
         "zantok: monitor: --ticks: \"100001\" is not a whole number from 1 to 100000"},
        {{"monitor", "--dir", missing, "--online", "ALICE", "--ticks", "100000"},
         1,
         "zantok: no BBS directory " + missing},
        {{"monitor", "--dir", empty, "--online", "ALICE:call=8192"},
         2,
         "zantok: monitor: --online \"ALICE:call=8192\": call must be a whole number from 0 to "
         "8191, not \"8192\""},
        {{"expand", "ALICE", "T", "--dir", empty, "--charge-rate", "32768"},
         2,
         "zantok: expand: --charge-rate: \"32768\" is not a whole number from -32768 to 32767"},
        {{"expand", "ALICE", "T", "--dir", missing, "--charge-rate", "-32768"},
         1,
         "zantok: no BBS directory " + missing},
        {{"init", (dir.path() / "empty" / "new").string(), "--accounts", "10000001"},
         2,
         "zantok: init: --accounts: \"10000001\" is not a whole number from 0 to 10000000"},
        {{"init", (dir.path() / "empty" / "new").string(), "--accounts", "-1"},
         2,
         "zantok: init: --accounts: \"-1\" is not a whole number from 0 to 10000000"},
        {{"init", file, "--accounts", "10000000"}, 1, "zantok: " + file + " is not a directory"},
        {{"init", (dir.path() / "empty" / "new").string(), "--seed", "-1"},
         2,
         "zantok: init: --seed: \"-1\" is not a whole number from 0 to 18446744073709551615"},
        {{"init", file, "--seed", "18446744073709551615"},
         1,
         "zantok: " + file + " is not a directory"},
    };
    // The rows share the directories but must leave them unchanged, so they do not depend on their
    // order. The checks are EXPECT, not ASSERT, so one bad row does not hide those after it.
    for (const Case& c : cases) {
        // Each argument brings its own leading space, so the trace reads as a typed command, and
        // the row without arguments reads just "zantok".
        std::string shown;
        for (const std::string& arg : c.args) shown += " " + arg;
        SCOPED_TRACE("zantok" + shown);
        CommandResult result = run_zantok(c.args);
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        // The exact comparison also catches words added after the expected message. The prefix
        // match lets the list of verbs grow without a change to its rows.
        if (c.whole)
            EXPECT_EQ(first_line(result.err), c.said);
        else
            EXPECT_THAT(first_line(result.err), StartsWith(c.said));
        EXPECT_EQ(result.out, "");
        // Looked at after each row, while its trace is in scope, so that a stray file or directory
        // is reported against the command that made it.
        EXPECT_TRUE(fs::is_empty(empty));
        EXPECT_FALSE(fs::exists(missing));
    }
}

// The hint has to name as much of the command as was recognised: one verb, a verb within a verb,
// or none.
TEST(CommandLine, AUsageErrorPointsAtTheHelpOfTheVerbItReached) {
    // Compared in full, which also shows that nothing follows the hint.
    CommandResult nightly = run_zantok({"nightly"});
    EXPECT_EQ(nightly.err,
              "zantok: nightly: --dir is required\n"
              "Run \"zantok nightly --help\" for what it takes.\n");
    // Both FILE and --dir are lacking here. Only the hint is looked for, so the test does not
    // depend on which of them is named first. The newlines around it make it a line of its own.
    CommandResult import = run_zantok({"accounts", "import"});
    EXPECT_THAT(import.err,
                HasSubstr("\nRun \"zantok accounts import --help\" for what it takes.\n"));
    // Without a verb there is no verb's help to point at, so the hint falls back to the general
    // one.
    CommandResult none = run_zantok({});
    EXPECT_THAT(none.err,
                HasSubstr("\nRun \"zantok --help\" for the verbs and what each takes.\n"));
}

// Help that was asked for is a success: status 0, the text on stdout and nothing on stderr, the
// reverse of the mistakes above.
TEST(CommandLine, HelpAndVersionSucceedOnStandardOutput) {
    CommandResult help = run_zantok({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_THAT(help.out, HasSubstr("nightly"));
    // The two literals join into one string, so the line for status 0 must come directly under the
    // heading. The lines for 1 and 2 are searched for separately, and their place is not checked.
    EXPECT_THAT(help.out, HasSubstr("\nExit status:\n"
                                    "  0  the command did what was asked"));
    EXPECT_THAT(help.out, HasSubstr("\n  1  it failed"));
    EXPECT_THAT(help.out, HasSubstr("\n  2  the command line cannot be used"));

    // The same verb without --dir is a mistake with status 2, so --help has to be acted on before
    // required options are checked.
    CommandResult verb_help = run_zantok({"nightly", "--help"});
    EXPECT_EQ(verb_help.exit_code, 0);
    EXPECT_EQ(verb_help.err, "");
    EXPECT_THAT(verb_help.out, HasSubstr("--dry-run"));

    CommandResult version = run_zantok({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Matched exactly, line end included, so a new version number has to be entered here too.
    EXPECT_EQ(version.out, "zantok 2.05\n");
    EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace zantok::testing
