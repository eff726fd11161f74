// zantok accounts password for many users at once: --generate USER... and USER<TAB>PASSWORD lines
// on standard input, stored all or none and refused with every problem told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "runtime/bbs_lock.h"
#include "runtime/credentials.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/held_lock.h"
#include "tests/support/snapshot_changes.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// A BBS holding the accounts ALICE, BOB and CAROL, and ALICE's old password.
class PasswordBatchTest : public ::testing::Test {
  protected:
    // The inner block destroys the Runtime before the password is set, so the fixture keeps no
    // Runtime on the directory while a test runs the command there.
    PasswordBatchTest() {
        {
            RuntimeOptions options;
            options.directory = bbs_.path();
            Runtime runtime(options);
            // The class goes in before the accounts, because each of them names GOLD.
            put_class(runtime, {.name = "GOLD", .class_days = 30});
            for (const char* user : {"ALICE", "BOB", "CAROL"})
                put_account(runtime, {.user_id = user, .real_name = user, .class_name = "GOLD"});
        }
        // ALICE alone starts with a password, so the tests can tell a password replaced (ALICE)
        // from one newly made (BOB) and from a user left alone (CAROL).
        Credentials(bbs_.path()).set_password("ALICE", "alice's old");
    }

    // The user-ids follow --generate in the order given and are passed on untouched. Duplicates,
    // an empty string and control characters reach the command as they are, which the refusal
    // cases rely on.
    Args generate_args(const Args& users) const {
        Args args{"accounts", "password", "--dir", bbs_.path().string(), "--generate"};
        args.insert(args.end(), users.begin(), users.end());
        return args;
    }
    // No USER is passed, and that is what makes --stdin read USER<TAB>PASSWORD lines instead of a
    // single password. The input gets no line end added, so a test decides how its last line ends.
    CommandResult from_lines(const std::string& input) const {
        return run_zantok({"accounts", "password", "--dir", bbs_.path().string(), "--stdin"},
                          input);
    }
    // A new Credentials is built for each call, so the answer cannot come from an object made
    // before the command changed the passwords.
    bool verifies(const std::string& user, const std::string& password) const {
        return Credentials(bbs_.path()).verify(user, password);
    }
    // A false from verifies() may mean a wrong password or none at all; this tells the two apart,
    // which the checks that a user was left without one need.
    bool has_password(const std::string& user) const {
        return Credentials(bbs_.path()).has_password(user);
    }
    // The second snapshot is taken at the time of the call, so call this after the command has
    // run. An empty result means that no difference was found.
    std::vector<std::string> changed_since(const std::map<std::string, std::string>& before) {
        return changed_files(before, directory_snapshot(bbs_.path()));
    }
    // What a refused run must leave: passwords.dat byte for byte, ALICE's old password only.
    void expect_unchanged(const std::map<std::string, std::string>& before) {
        // The comparison takes in the snapshot of the whole directory, so a change to another file
        // of the BBS fails here as well. The checks below also need BOB and CAROL to have had no
        // password when the snapshot was taken.
        EXPECT_EQ(changed_since(before), std::vector<std::string>{});
        EXPECT_TRUE(verifies("ALICE", "alice's old"));
        EXPECT_FALSE(has_password("BOB"));
        EXPECT_FALSE(has_password("CAROL"));
    }

    // GoogleTest builds the fixture anew for each test, so tests share no passwords. Cases looped
    // over inside one test do share this directory and must put back what they change.
    TempDir bbs_;
};

// "USER PASSWORD" lines, the user-id as the account database spells it and the password 16 of
// the documented characters.
std::vector<std::pair<std::string, std::string>> shown_passwords(const std::string& out) {
    // The password class leaves out 0, 1, I, O, l and o. The user-id must be in capitals, so a
    // line that echoed "alice" as it was typed would not match.
    static const std::regex line("([A-Z]+) ([2-9A-HJ-NP-Za-km-np-z]{16})\n");
    std::vector<std::pair<std::string, std::string>> shown;
    std::string rest = out;
    std::smatch match;
    // match_continuous ties the match to the start of rest. Without it the search would skip over
    // stray text to the next good line; with it the loop stops there and the stray text stays in
    // rest for the check below.
    while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
        shown.emplace_back(match[1], match[2]);
        // The match refers to characters inside rest, so both groups are copied into shown before
        // rest is overwritten.
        rest = match.suffix();
    }
    // An EXPECT, because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns one. The lines read so far are still returned, so callers check the
    // count themselves.
    EXPECT_EQ(rest, "") << "not a line \"USER PASSWORD\": " << out;
    return shown;
}

TEST_F(PasswordBatchTest, GenerateSetsANewPasswordForEachUserAndShowsItThisOnce) {
    // One user-id is in lower case, to show that the account is found regardless of case and
    // printed as ALICE.
    CommandResult result = run_zantok(generate_args({"alice", "BOB"}));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto shown = shown_passwords(result.out);
    // An ASSERT, since the lines below index shown[0] and shown[1].
    ASSERT_EQ(shown.size(), 2u) << result.out;
    EXPECT_EQ(shown[0].first, "ALICE");
    EXPECT_EQ(shown[1].first, "BOB");
    EXPECT_NE(shown[0].second, shown[1].second);
    for (const auto& [user, password] : shown) EXPECT_TRUE(verifies(user, password)) << user;
    EXPECT_FALSE(verifies("ALICE", "alice's old"));
    // BOB's new password is tried on ALICE, which would catch passwords stored for the wrong user.
    EXPECT_FALSE(verifies("ALICE", shown[1].second));
    EXPECT_FALSE(has_password("CAROL"));
    // Only the hash is kept: no file of the BBS holds a shown password.
    for (const auto& [name, bytes] : directory_snapshot(bbs_.path()))
        for (const auto& [user, password] : shown) EXPECT_THAT(bytes, Not(HasSubstr(password)));

    // Another run makes other passwords, and the first ones log on no more.
    CommandResult again = run_zantok(generate_args({"ALICE"}));
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const auto newer = shown_passwords(again.out);
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_NE(newer[0].second, shown[0].second);
    EXPECT_TRUE(verifies("ALICE", newer[0].second));
    EXPECT_FALSE(verifies("ALICE", shown[0].second));
    // The second run named ALICE alone, so BOB's password from the first run must still hold.
    EXPECT_TRUE(verifies("BOB", shown[1].second));
}

// One user-id that is no account's, or given twice, refuses the whole run: every problem told,
// no password shown, passwords.dat as it was. Beside each, the run just short of it.
TEST_F(PasswordBatchTest, GenerateRefusesTheWholeRunForOneBadUserId) {
    // Here err is the whole of standard error, closing summary included, and is compared for
    // equality.
    struct Case {
        Args users;
        std::string err;  // empty: it goes through
    };
    // ALIC shows that the beginning of a user-id is not enough. In the last case five user-ids
    // give four problems, told in argument order: BOB itself is good and the later "bob" is the
    // duplicate. The escape character comes out as the text \x1b, so it does not reach the
    // terminal raw.
    const Case cases[] = {
        {{"ALICE", "BOB"}, ""},
        {{"ALICE", "MALLORY"},
         "user-id \"MALLORY\" is not in the account database\n"
         "zantok: no password was changed; 1 problem\n"},
        {{"ALICE", "ALIC"},
         "user-id \"ALIC\" is not in the account database\n"
         "zantok: no password was changed; 1 problem\n"},
        {{"ALICE", "alice"},
         "user-id \"alice\" is given twice\nzantok: no password was changed; 1 problem\n"},
        {{"MALLORY", "BOB", "bob", "M\x1b[2J", ""},
         "user-id \"MALLORY\" is not in the account database\n"
         "user-id \"bob\" is given twice\n"
         "user-id \"M\\x1b[2J\" is not in the account database\n"
         "user-id \"\" is not in the account database\n"
         "zantok: no password was changed; 4 problems\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.users));
        // Taken again for each case, because a case that goes through rewrites the passwords, and
        // the bytes need not be those of the round before.
        const auto before = directory_snapshot(bbs_.path());
        CommandResult result = run_zantok(generate_args(c.users));
        if (c.err.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(shown_passwords(result.out).size(), c.users.size());
            EXPECT_FALSE(verifies("ALICE", "alice's old"));
            // Puts back the fixture's passwords, which expect_unchanged() looks for in the refused
            // cases that follow.
            Credentials(bbs_.path()).set_password("ALICE", "alice's old");
            Credentials(bbs_.path()).clear_password("BOB");
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        expect_unchanged(before);
    }
}

TEST_F(PasswordBatchTest, LinesOnStandardInputSetEveryUsersPassword) {
    // The three lines end in CR LF, in LF and in nothing. The CR is dropped with the line end,
    // while the spaces around BOB's password are part of it.
    CommandResult result =
        from_lines("alice\tnew one\r\nBOB\t spaced out \nCAROL\tthe last, without a line end");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "Set the password of ALICE\nSet the password of BOB\nSet the password of CAROL\n");
    EXPECT_TRUE(verifies("ALICE", "new one"));
    EXPECT_FALSE(verifies("ALICE", "alice's old"));
    EXPECT_TRUE(verifies("BOB", " spaced out "));
    EXPECT_TRUE(verifies("CAROL", "the last, without a line end"));
}

// Each bad line beside the batch just short of it: a refused batch tells every problem by its
// line, never the password, and leaves passwords.dat byte for byte.
TEST_F(PasswordBatchTest, ABadLineRefusesTheWholeBatch) {
    // The lengths come from the constant, but the expected message spells out 79 and 80, so
    // changing the limit means changing that text too.
    const std::string longest(Credentials::longest_password, 'p');
    const std::string too_long(Credentials::longest_password + 1, 'p');
    const std::string control =
        "a password cannot hold control characters, which a caller cannot type at the logon "
        "prompt";
    // Unlike the cases for --generate, err holds the problem lines alone; the loop adds the
    // closing summary.
    struct Case {
        std::string name;
        std::string input;
        std::string err;  // empty: it goes through
    };
    const Case cases[] = {
        {"two good lines", "ALICE\tfirst\nBOB\tsecond\n", ""},
        {"no tab", "ALICE\tfirst\nBOB second\n",
         "standard input line 2: no tab between user-id and password (expected "
         "USER<TAB>PASSWORD)\n"},
        {"an empty line", "ALICE\tfirst\n\nBOB\tsecond\n",
         "standard input line 2: no tab between user-id and password (expected "
         "USER<TAB>PASSWORD)\n"},
        {"no user-id", "ALICE\tfirst\n\tsecond\n",
         "standard input line 2: no user-id before the tab\n"},
        {"no account", "ALICE\tfirst\nMALLORY\tsecond\n",
         "standard input line 2: user-id \"MALLORY\" is not in the account database\n"},
        {"a user-id again", "ALICE\tfirst\nBOB\tsecond\nalice\tthird\n",
         "standard input line 3: user-id \"alice\" is given twice (first on line 1)\n"},
        {"the longest password", "ALICE\t" + longest + "\nBOB\tsecond\n", ""},
        {"a password too long", "ALICE\t" + too_long + "\nBOB\tsecond\n",
         "standard input line 1: a password holds at most 79 characters, the longest line a "
         "caller can type; this one has 80\n"},
        {"an empty password", "ALICE\tfirst\nBOB\t\n",
         "standard input line 2: a password cannot be empty\n"},
        {"a second tab", "ALICE\tfirst\nBOB\tsec\tond\n",
         "standard input line 2: " + control + "\n"},
        {"every problem told", "MALLORY\t\nBOB\tnever-shown-secret\nbob\tx\tx\n",
         "standard input line 1: user-id \"MALLORY\" is not in the account database\n"
         "standard input line 1: a password cannot be empty\n"
         "standard input line 3: user-id \"bob\" is given twice (first on line 2)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = directory_snapshot(bbs_.path());
        CommandResult result = from_lines(c.input);
        if (c.err.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            // Fixed for all cases that go through, so a new one must also set ALICE and then BOB,
            // with "second" as BOB's password.
            EXPECT_EQ(result.out, "Set the password of ALICE\nSet the password of BOB\n");
            EXPECT_TRUE(verifies("BOB", "second"));
            Credentials(bbs_.path()).set_password("ALICE", "alice's old");
            Credentials(bbs_.path()).clear_password("BOB");
            continue;
        }
        // Each problem is one line, so counting line ends gives the number in the summary: one
        // gives "1 problem", the last case "3 problems".
        const size_t problems = static_cast<size_t>(std::count(c.err.begin(), c.err.end(), '\n'));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err + "zantok: standard input: no password was changed; " +
                                  std::to_string(problems) +
                                  (problems == 1 ? " problem\n" : " problems\n"));
        EXPECT_THAT(result.err, Not(HasSubstr("never-shown-secret")));
        expect_unchanged(before);
    }

    // Input without a line is a refusal of its own, with no line number or count, whereas an empty
    // line between others is told as a line without a tab.
    const auto before = directory_snapshot(bbs_.path());
    CommandResult empty = from_lines("");
    EXPECT_EQ(empty.exit_code, 1);
    EXPECT_EQ(empty.err,
              "zantok: no USER<TAB>PASSWORD line on standard input; no password was changed\n");
    expect_unchanged(before);
}

// The first 20 problems are listed and the rest counted, as the imports do; 20 are all listed.
TEST_F(PasswordBatchTest, ALongListOfProblemsIsCutAfterTwenty) {
    // 20 is the most that is listed in full, 21 leaves one over and needs the singular, and 22
    // needs the plural.
    for (int bad_lines : {20, 21, 22}) {
        SCOPED_TRACE(bad_lines);
        std::string input = "ALICE\tfine\n";
        for (int i = 0; i < bad_lines; ++i) input += "no tab here\n";
        CommandResult result = from_lines(input);
        EXPECT_EQ(result.exit_code, 1);
        const std::string listed_line =
            "no tab between user-id and password (expected USER<TAB>PASSWORD)\n";
        EXPECT_THAT(result.err, HasSubstr("standard input line 21: " + listed_line));
        EXPECT_THAT(result.err, Not(HasSubstr("standard input line 22: ")));
        const std::string more = bad_lines == 20   ? ""
                                 : bad_lines == 21 ? "... and 1 more problem\n"
                                                   : "... and 2 more problems\n";
        // EndsWith pins the order: the last listed problem, the count of the rest if there is one,
        // then the summary. The summary counts all the bad lines, not just the twenty listed.
        EXPECT_THAT(result.err, ::testing::EndsWith(listed_line + more +
                                                    "zantok: standard input: no password was "
                                                    "changed; " +
                                                    std::to_string(bad_lines) + " problems\n"));
    }
}

// Like every writer, it waits for no other zantok; and while another process holds
// passwords.dat past the wait, nothing is stored and no password is shown.
TEST_F(PasswordBatchTest, NothingIsStoredOrShownWhileAnotherHoldsTheBbsOrTheFile) {
    const auto before = directory_snapshot(bbs_.path());
    {
        // Released at the end of this block. If it were still held below, the command would be
        // refused for the BBS and would not get as far as the locked passwords.dat.
        BbsLock held(bbs_.path());
        // Both commands run while the list is being built, before the first check, and so both
        // meet the held lock.
        for (const CommandResult& result :
             {run_zantok(generate_args({"ALICE", "BOB"})), from_lines("BOB\tsecond\n")}) {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_THAT(result.err, HasSubstr("is working on "));
        }
    }
    expect_unchanged(before);
    {
        // The BBS itself is free this time, so the command gets as far as storing and fails there.
        // Empty output then shows that generated passwords are not printed ahead of a store that
        // fails.
        HeldLock held(bbs_.path() / Credentials::file_name, HeldLock::Kind::write);
        CommandResult result = run_zantok(generate_args({"ALICE", "BOB"}));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("cannot store the passwords of 2 users: passwords.dat is "
                                          "locked by another process"));
    }
    expect_unchanged(before);
}

// With one USER, --stdin reads one password as it always has, and more than one USER needs
// --generate.
TEST_F(PasswordBatchTest, OneUserOrManyIsSaidByTheCommandLine) {
    // The input has no tab, so it would be refused as a batch line; its success shows that a USER
    // on the command line selects the single password.
    CommandResult one = run_zantok(
        {"accounts", "password", "BOB", "--dir", bbs_.path().string(), "--stdin"}, "bob's\n");
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.out, "Set the password of BOB\n");
    EXPECT_TRUE(verifies("BOB", "bob's"));

    const std::string dir = bbs_.path().string();
    // These are several users with --stdin, no user and no source, --generate without a user, and
    // --generate together with another action.
    const std::vector<Args> refused = {
        {"accounts", "password", "ALICE", "BOB", "--dir", dir, "--stdin"},
        {"accounts", "password", "--dir", dir},
        {"accounts", "password", "--dir", dir, "--generate"},
        {"accounts", "password", "ALICE", "--dir", dir, "--generate", "--stdin"},
        {"accounts", "password", "ALICE", "--dir", dir, "--generate", "--clear"},
    };
    for (const Args& args : refused) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto before = directory_snapshot(bbs_.path());
        // The input would be a good batch line, so the refusal comes from the arguments and not
        // from what is read.
        CommandResult result = run_zantok(args, "ALICE\tnew\n");
        // Status 2 marks a command line that cannot be run, as against 1 for the refused batches
        // above.
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, ::testing::StartsWith("zantok: accounts password: "));
        // expect_unchanged() would fail here, since BOB was given a password at the start of this
        // test.
        EXPECT_EQ(changed_since(before), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace zantok::testing
