// zantok logon, logoff, monitor and expand, run as a sysop runs them on a BBS directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using Args = std::vector<std::string>;

// A BBS whose screen prompts show variables: ALICE is low in both, BOB in nothing, EVE's real
// name holds an escape sequence.
class LiveCommandsTest : public ::testing::Test {
  protected:
    // TEST_F needs a fixture it can construct without arguments, which the default value provides;
    // a derived fixture passes entries to be laid over the four prompts below. GOLD has a call
    // limit of 40 and a day limit of 60, both in minutes, while FREE names neither.
    explicit LiveCommandsTest(const PromptEntries& overrides = {})
        : bbs_({.prompts = overlaid({{21, "\"DAYS {ZANCLUSER} {ZANCLDAYS} until {ZANCLFDAT}\""},
                                     {22, "\"CREDITS {ZANCLCRED}\\nthat is {ZANCLTLFT}\""},
                                     {23, "\"TODAY %s left for {ZANCLUSER}\""},
                                     {24, "\"CALL %s\""}},
                                    overrides),
                .classes = {{.name = "GOLD", .class_days = 30, .call_limit = 40, .day_limit = 60},
                            {.name = "FREE", .class_days = 30}},
                .accounts = {{.user_id = "ALICE",
                              .real_name = "Alice Archer",
                              .class_name = "GOLD",
                              .days_left = 3,
                              .credits = 50},
                             {.user_id = "BOB",
                              .real_name = "Bob Baker",
                              .class_name = "GOLD",
                              .days_left = 30,
                              .credits = 500},
                             {.user_id = "CAROL",
                              .real_name = "Carol Cole",
                              .class_name = "FREE",
                              .days_left = 30,
                              .credits = 500},
                             {.user_id = "EVE",
                              .real_name = "Eve\x1b[31m",
                              .class_name = "GOLD",
                              .days_left = 3,
                              .credits = 500}}}) {}

    // Takes its arguments by value, so the options added here never reach the caller's case table.
    // The fixed date makes the expiry dates in the tests exact: 3 days after 2026-12-22 is
    // 2026-12-25, and 30 days after is 2027-01-21.
    CommandResult zantok(Args args) {
        args.insert(args.end(),
                    {"--dir", bbs_.path().string(), "--date", "2026-12-22", "--time", "12:00:00"});
        return run_zantok(args);
    }

    // GoogleTest builds a new fixture for each test, so tests don't share a directory, but the
    // cases looped over inside one test do. Their order matters if a command ever writes to the
    // accounts.
    BbsDirectory bbs_;
};

// Logon and logoff are expected to choose the same prompts. Credits of 50, 20 and 1 bring the
// credits prompt and 500 does not; 3 days or 1 day bring the days prompt, while 0 and 30 do not.
// The credits prompt comes first when both are due.
TEST_F(LiveCommandsTest, LogonAndLogoffShowWhatTheUserReceives) {
    struct Case {
        Args args;
        std::string out;
    };
    // Time left is credits divided by the charge per minute, here 10: 50 credits give 5 minutes
    // and 500 give 50. The \n written in the prompt text splits it into two output lines, each
    // with its own "> ". BOB's last case expects 500 credits and 30 days again, so the values
    // given on the earlier command lines must not have been stored.
    const Case cases[] = {
        {{"logon", "ALICE"},
         "ALICE logs on at channel 0 with 50 credits and 3 days left: 2 prompts shown\n"
         "--\n> CREDITS 50\n> that is 0 Hours, 5 Mins, 0 Secs\n"
         "--\n> DAYS ALICE 3 until 2026-12-25\n"},
        {{"logoff", "alice"},
         "ALICE logs off at channel 0 with 50 credits and 3 days left: 2 prompts shown\n"
         "--\n> CREDITS 50\n> that is 0 Hours, 5 Mins, 0 Secs\n"
         "--\n> DAYS ALICE 3 until 2026-12-25\n"},
        // The live values decide; the variables show what is stored.
        {{"logon", "ALICE", "--credits", "500"},
         "ALICE logs on at channel 0 with 500 credits and 3 days left: 1 prompt shown\n"
         "--\n> DAYS ALICE 3 until 2026-12-25\n"},
        {{"logon", "BOB", "--credits", "20", "--days", "0"},
         "BOB logs on at channel 0 with 20 credits and 0 days left: 1 prompt shown\n"
         "--\n> CREDITS 500\n> that is 0 Hours, 50 Mins, 0 Secs\n"},
        {{"logon", "BOB", "--credits", "1", "--days", "1"},
         "BOB logs on at channel 0 with 1 credit and 1 day left: 2 prompts shown\n"
         "--\n> CREDITS 500\n> that is 0 Hours, 50 Mins, 0 Secs\n"
         "--\n> DAYS BOB 30 until 2027-01-21\n"},
        {{"logoff", "BOB"},
         "BOB logs off at channel 0 with 500 credits and 30 days left: "
         "nothing shown\n"},
        {{"logon", "EVE"},
         "EVE logs on at channel 0 with 500 credits and 3 days left: 1 prompt shown\n"
         "--\n> DAYS EVE 3 until 2026-12-25\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CommandResult result = zantok(c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

TEST_F(LiveCommandsTest, LogonOfAnUnknownUserOrWithBadValuesFails) {
    struct Case {
        Args args;
        // Text that must occur somewhere in the error output; the full wording is left open.
        const char* said;
    };
    // 65536 is one more than an unsigned 16-bit number can hold, so it tests the upper bound of
    // --days, while "lots" tests text that is no number at all.
    const Case cases[] = {
        {{"logon", "NOBODY"}, "\"NOBODY\""},
        {{"logoff", "ALICE", "--days", "65536"}, "--days"},
        {{"logon", "ALICE", "--credits", "lots"}, "--credits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        CommandResult result = zantok(c.args);
        EXPECT_NE(result.exit_code, 0);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

// Channels follow the order of the --online options. ALICE has used 3000 seconds, or 50 minutes,
// of her 60, leaving 10; BOB has used 37 of his 40 minutes, leaving 3. CAROL's class sets no
// limits, so even large figures bring no warning, and EVE stays silent with ALICE's usage because
// of state=2.
TEST_F(LiveCommandsTest, MonitorPrintsEachWarningWithItsTimeChannelAndUser) {
    CommandResult result = zantok({"monitor", "--online", "ALICE:today=3000", "--online",
                                   "BOB:call=37", "--online", "CAROL:call=500:today=99999",
                                   "--online", "EVE:today=3000:state=2", "--ticks", "3"});

    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The first run comes one second after the 12:00:00 start and the others 60 seconds apart, so
    // three ticks end at 12:02:01. The usage figures stay as given between runs, which is why each
    // run repeats the same minutes left: 2 warnings times 3 runs makes 6.
    EXPECT_EQ(result.out,
              "channel 0: ALICE, 3000 seconds used today, 0 minutes on this call\n"
              "channel 1: BOB, 0 seconds used today, 37 minutes on this call\n"
              "channel 2: CAROL, 99999 seconds used today, 500 minutes on this call\n"
              "channel 3: EVE, 3000 seconds used today, 0 minutes on this call\n"
              "12:00:01  channel 0  ALICE  TODAY 10 left for ALICE\n"
              "12:00:01  channel 1  BOB    CALL 3\n"
              "12:01:01  channel 0  ALICE  TODAY 10 left for ALICE\n"
              "12:01:01  channel 1  BOB    CALL 3\n"
              "12:02:01  channel 0  ALICE  TODAY 10 left for ALICE\n"
              "12:02:01  channel 1  BOB    CALL 3\n"
              "3 runs of the minute monitor, 6 warnings, clock now 2026-12-22 12:02:01\n");
}

TEST_F(LiveCommandsTest, MonitorRefusesABadOnlineUser) {
    // A malformed --online is a usage error (status 2); a user-id that names no account is known
    // only once the BBS is read (status 1).
    struct Case {
        const char* online;
        int status;
        const char* said;
    };
    // 8192 and 40000 lie above the accepted ranges and -1 below; "5m" shows that trailing
    // characters are refused, not ignored. "ALICE:" fails because the colon promises a setting and
    // an empty one follows.
    const Case cases[] = {
        {":call=5", 2, "the user-id is missing"},
        {"ALICE:call", 2, "\"call\" is not one of call=MINUTES, today=SECONDS or state=N"},
        {"ALICE:cal=5", 2, "\"cal=5\" is not one of"},
        {"ALICE:", 2, "\"\" is not one of"},
        {"ALICE:call=x", 2, "call must be a whole number from 0 to 8191, not \"x\""},
        {"ALICE:call=8192", 2, "call must be a whole number from 0 to 8191"},
        {"ALICE:call=5m", 2, "call must be a whole number"},
        {"ALICE:today=-1", 2, "today must be a whole number from 0 to 2147483647"},
        {"ALICE:state=40000", 2, "state must be a whole number from -32768 to 32767"},
        {"ALICE:call=1:call=2", 2, "call is given twice"},
        {"NOBODY:call=5", 1, "\"NOBODY\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.online);
        CommandResult result = zantok({"monitor", "--online", c.online});
        EXPECT_EQ(result.exit_code, c.status);
        // Even when the failure comes only after the BBS is read, no channel line may have been
        // printed before it.
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        // rfind with position 0 can match only at the start, so this is a prefix test. Usage
        // errors name the subcommand after the program; other failures are checked for the program
        // name alone.
        EXPECT_EQ(result.err.rfind(c.status == 2 ? "zantok: monitor: " : "zantok: ", 0), 0u)
            << result.err;
    }
    // User-ids match without regard to case, so "alice" is the account already on channel 0.
    CommandResult twice = zantok({"monitor", "--online", "ALICE", "--online", "alice"});
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_NE(twice.err.find("on-line already, at channel 0"), std::string::npos) << twice.err;
}

TEST_F(LiveCommandsTest, ExpandFillsAllSixVariablesForTheUser) {
    const std::string text =
        "{ZANCLUSER}|{ZANCLREAL}|{ZANCLDAYS}|{ZANCLCRED}|{ZANCLFDAT}|{ZANCLTLFT}|{NOPE}";
    struct Case {
        Args args;
        std::string out;
    };
    // At 7 credits a minute, BOB's 500 credits last 500 * 60 / 7 = 4285 whole seconds, which is 1
    // hour, 11 minutes and 25 seconds. An unknown name such as {NOPE} stays as typed, "bob" prints
    // as the stored BOB, and the escape byte in EVE's name must come out as the visible text \x1b.
    const Case cases[] = {
        {{"expand", "ALICE", text},
         "ALICE|Alice Archer|3|50|2026-12-25|0 Hours, 5 Mins, 0 Secs|{NOPE}\n"},
        {{"expand", "bob", text, "--charge-rate", "7"},
         "BOB|Bob Baker|30|500|2027-01-21|1 Hours, 11 Mins, 25 Secs|{NOPE}\n"},
        {{"expand", "EVE", "{ZANCLREAL}"}, "Eve\\x1b[31m\n"},
        {{"expand", "ALICE", "no variables"}, "no variables\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        CommandResult result = zantok(c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
    }
}

// Options and prompts share one numbered table, so setting option 15 goes through the same
// overrides as a prompt text.
class MonitorOffTest : public LiveCommandsTest {
  protected:
    MonitorOffTest() : LiveCommandsTest({{15, "0"}}) {}
};

// ALICE's 3600 seconds use up her whole 60 minutes, yet no warning is expected. The channel line
// still appears, the notice replaces the closing summary despite the 5 ticks, and the command
// succeeds.
TEST_F(MonitorOffTest, MonitorSaysSoWhenTheMinuteThresholdIs0) {
    CommandResult result = zantok({"monitor", "--online", "ALICE:today=3600", "--ticks", "5"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out,
              "channel 0: ALICE, 3600 seconds used today, 0 minutes on this call\n"
              "the minute monitor is off (option 15 is 0): no warnings are given\n");
}

}  // namespace
}  // namespace zantok::testing
