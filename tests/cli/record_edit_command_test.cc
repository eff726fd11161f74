// zantok accounts set|delete and zantok classes set|delete, end to end through the command: what
// each stores and says, the fields it leaves alone, and every refusal leaving the board byte for
// byte as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "tests/cli/night_bbs.h"
#include "tests/support/held_lock.h"
#include "tests/support/snapshot_changes.h"
#include "tests/support/zantok_child.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandResult;
using ::testing::HasSubstr;
using testing::run_zantok;

// Two classes, BASIC beside the night's PREMIUM, and three accounts: ALICE due tonight, BOB not,
// CAROL in BASIC.
class EditBbs : public testing::NightBbs {
  public:
    EditBbs() {
        BbsDirectory::put({{.name = "BASIC", .class_days = 7, .call_limit = 30, .keys = "CHAT"}});
        put({{.user_id = "ALICE",
              .real_name = "Alice Marwood",
              .days_left = 5,
              .credits = 200,
              .keys = "FILES",
              .time_today = 1800},
             {.user_id = "BOB", .days_left = 40, .credits = 900},
             {.user_id = "CAROL", .class_name = "BASIC", .days_left = 3, .credits = 50}});
    }

    CommandResult edit(std::vector<std::string> args) const {
        args.insert(args.end(), {"--dir", dir()});
        return run_zantok(args);
    }
    std::string accounts_csv() const { return run({"accounts", "export", "--dir", dir()}).out; }
    std::string classes_csv() const { return run({"classes", "export", "--dir", dir()}).out; }
};

const std::string account_header = "user_id,real_name,class,days_left,credits,keys,time_today\n";
const std::string class_header = "name,class_days,credit_bit,call_limit,day_limit,keys\n";
const std::string alice_row = "ALICE,Alice Marwood,PREMIUM,5,200,FILES,1800\n";
const std::string bob_row = "BOB,Real BOB,PREMIUM,40,900,,0\n";
const std::string carol_row = "CAROL,Real CAROL,BASIC,3,50,,0\n";
const std::string basic_row = "BASIC,7,0,30,-1,CHAT\n";
const std::string premium_row = "PREMIUM,30,0,-1,-1,\n";

// Each field alone changes its own column of the one account, and nothing else of the board's
// accounts: a field written to the wrong column, or a field not named reset, shows in the export.
TEST(AccountsSet, ChangesOnlyTheNamedFields) {
    struct Case {
        std::vector<std::string> options;
        std::string alice_after;
        std::string said;
    };
    const Case cases[] = {
        {{"--real-name", "Alice Z. Marwood"},
         "ALICE,Alice Z. Marwood,PREMIUM,5,200,FILES,1800\n",
         "ALICE: stored real_name \"Alice Z. Marwood\" (was \"Alice Marwood\")\n"},
        // Stored as the class record spells it.
        {{"--class", "basic"},
         "ALICE,Alice Marwood,BASIC,5,200,FILES,1800\n",
         "ALICE: stored class BASIC (was PREMIUM)\n"},
        {{"--days", "30"},
         "ALICE,Alice Marwood,PREMIUM,30,200,FILES,1800\n",
         "ALICE: stored days_left 30 (was 5)\n"},
        {{"--credits", "-7"},
         "ALICE,Alice Marwood,PREMIUM,5,-7,FILES,1800\n",
         "ALICE: stored credits -7 (was 200)\n"},
        {{"--keys", "NOWARN CHAT"},
         "ALICE,Alice Marwood,PREMIUM,5,200,NOWARN CHAT,1800\n",
         "ALICE: stored keys \"NOWARN CHAT\" (was \"FILES\")\n"},
        {{"--keys", ""},
         "ALICE,Alice Marwood,PREMIUM,5,200,,1800\n",
         "ALICE: stored keys \"\" (was \"FILES\")\n"},
        {{"--time-today", "0"},
         "ALICE,Alice Marwood,PREMIUM,5,200,FILES,0\n",
         "ALICE: stored time_today 0 (was 1800)\n"},
        // A renewal: two fields at once, one of them as it was, the user-id in another case.
        {{"--days", "30", "--credits", "200"},
         "ALICE,Alice Marwood,PREMIUM,30,200,FILES,1800\n",
         "ALICE: stored days_left 30 (was 5), credits 200 (as it was)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        EditBbs bbs;
        std::vector<std::string> args = {"accounts", "set", "alice"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = bbs.edit(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.said);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(bbs.accounts_csv(), account_header + c.alice_after + bob_row + carol_row);
    }
}

TEST(ClassesSet, ChangesOnlyTheNamedFields) {
    struct Case {
        std::vector<std::string> options;
        std::string basic_after;
        std::string said;
    };
    const Case cases[] = {
        {{"--class-days", "-1"},
         "BASIC,-1,0,30,-1,CHAT\n",
         "class BASIC: stored class_days -1 (was 7)\n"},
        {{"--credit-bit", "1"},
         "BASIC,7,1,30,-1,CHAT\n",
         "class BASIC: stored credit_bit 1 (was 0)\n"},
        {{"--call-limit", "-1"},
         "BASIC,7,0,-1,-1,CHAT\n",
         "class BASIC: stored call_limit -1 (was 30)\n"},
        {{"--day-limit", "90"},
         "BASIC,7,0,30,90,CHAT\n",
         "class BASIC: stored day_limit 90 (was -1)\n"},
        {{"--keys", "CHAT FILES"},
         "BASIC,7,0,30,-1,CHAT FILES\n",
         "class BASIC: stored keys \"CHAT FILES\" (was \"CHAT\")\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front());
        EditBbs bbs;
        std::vector<std::string> args = {"classes", "set", "basic"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult result = bbs.edit(args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.said);
        EXPECT_EQ(bbs.classes_csv(), class_header + c.basic_after + premium_row);
        // The class's accounts are not touched.
        EXPECT_EQ(bbs.accounts_csv(), account_header + alice_row + bob_row + carol_row);
    }
}

// --add makes a record that is not there, its other fields empty or 0, and changes one that is
// there as set does without it.
TEST(AccountsSet, AddMakesARecordOrChangesTheOneThatIsThere) {
    EditBbs bbs;
    EXPECT_EQ(bbs.edit({"accounts", "set", "Zed", "--add", "--class", "premium", "--days", "14",
                        "--real-name", "Zed Quarrington"})
                  .out,
              "Zed: added, with real_name \"Zed Quarrington\", class PREMIUM, days_left 14, "
              "credits 0, keys \"\", time_today 0\n");
    EXPECT_EQ(bbs.edit({"accounts", "set", "ALICE", "--add", "--days", "30"}).out,
              "ALICE: stored days_left 30 (was 5)\n");
    EXPECT_EQ(bbs.accounts_csv(), account_header +
                                      "ALICE,Alice Marwood,PREMIUM,30,200,FILES,1800\n" + bob_row +
                                      carol_row + "Zed,Zed Quarrington,PREMIUM,14,0,,0\n");

    EXPECT_EQ(bbs.edit({"classes", "set", "GOLD", "--add", "--class-days", "60"}).out,
              "class GOLD: added, with class_days 60, credit_bit 0, call_limit -1, day_limit -1, "
              "keys \"\"\n");
    EXPECT_EQ(bbs.classes_csv(), class_header + basic_row + "GOLD,60,0,-1,-1,\n" + premium_row);
}

// A field at each end of its range is stored; one past it is refused with the import's words.
TEST(RecordSet, TakesEachFieldToItsLimitsAndRefusesOnePast) {
    struct Case {
        std::vector<std::string> args;
        std::string refused;  // empty when stored
    };
    const Case cases[] = {
        {{"accounts", "set", "ALICE", "--days", "0"}, ""},
        {{"accounts", "set", "ALICE", "--days", "65535"}, ""},
        {{"accounts", "set", "ALICE", "--days", "65536"},
         "ALICE: days_left 65536 is out of range (0 to 65535)"},
        {{"accounts", "set", "ALICE", "--days", "-1"},
         "ALICE: days_left -1 is out of range (0 to 65535)"},
        {{"accounts", "set", "ALICE", "--credits", "-2147483648"}, ""},
        {{"accounts", "set", "ALICE", "--credits", "2147483647"}, ""},
        {{"accounts", "set", "ALICE", "--credits", "2147483648"},
         "ALICE: credits 2147483648 is out of range (-2147483648 to 2147483647)"},
        {{"accounts", "set", "ALICE", "--time-today", "-1"},
         "ALICE: time_today -1 is out of range (0 to 2147483647)"},
        {{"accounts", "set", "ALICE", "--days", "5x"},
         "ALICE: days_left \"5x\" is not a whole number"},
        {{"accounts", "set", "ALICE", "--real-name", std::string(30, 'R')},
         "ALICE: real name \"" + std::string(30, 'R') + "\" is 30 characters; at most 29"},
        {{"accounts", "set", "ALICE", "--real-name", std::string(29, 'R')}, ""},
        {{"accounts", "set", "ALICE", "--keys", "TAB\tBED"},
         "ALICE: keys \"TAB\\x09BED\" holds a control character"},
        {{"accounts", "set", "ALICE", "--days", "65536", "--credits", "x"},
         "ALICE: days_left 65536 is out of range (0 to 65535); credits \"x\" is not a whole "
         "number"},
        {{"classes", "set", "BASIC", "--class-days", "-32768"}, ""},
        {{"classes", "set", "BASIC", "--class-days", "32767"}, ""},
        {{"classes", "set", "BASIC", "--class-days", "32768"},
         "class BASIC: class_days 32768 is out of range (-32768 to 32767)"},
        {{"classes", "set", "BASIC", "--call-limit", "-2"},
         "class BASIC: call_limit -2 is out of range (-1 to 32767)"},
        {{"classes", "set", "BASIC", "--day-limit", "32768"},
         "class BASIC: day_limit 32768 is out of range (-1 to 32767)"},
        {{"classes", "set", "BASIC", "--credit-bit", "2"},
         "class BASIC: credit_bit \"2\" must be 0 or 1"},
        {{"classes", "set", "BASIC", "--credit-bit", "true"},
         "class BASIC: credit_bit \"true\" must be 0 or 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[3] + " " + c.args[4]);
        EditBbs bbs;
        const auto before = bbs.snapshot();
        const CommandResult result = bbs.edit(c.args);
        if (c.refused.empty()) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_THAT(result.out, HasSubstr(": stored "));
            EXPECT_THAT(result.out, HasSubstr(c.args[4] + (c.args[3] == "--real-name" ? "\" (was "
                                                                                      : " (was ")));
            continue;
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zantok: " + c.refused + "; nothing was stored\n");
        EXPECT_EQ(testing::changed_files(before, bbs.snapshot()), std::vector<std::string>{});
    }
}

// Every refusal says why, and leaves every file of the board as it was: no record, no audit
// entry, no keyed file made where there was none.
TEST(RecordEdits, EveryRefusalLeavesTheBoardByteForByte) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const std::string classes_there_are = "the classes are BASIC, PREMIUM";
    const Case cases[] = {
        {{"accounts", "set", "ALCIE", "--days", "30"},
         1,
         "zantok: ALCIE: no such account; nothing was stored (--add adds it)\n"},
        {{"accounts", "set", "ALICE", "--class", "GOLD"},
         1,
         "zantok: ALICE: class \"GOLD\" is not in the class database (" + classes_there_are +
             "); nothing was stored\n"},
        {{"accounts", "set", "ZED", "--add", "--days", "3"},
         1,
         "zantok: ZED: a new account needs its class; nothing was stored\n"},
        {{"accounts", "set", "ZED", "--add", "--class", "gold"},
         1,
         "zantok: ZED: class \"gold\" is not in the class database (" + classes_there_are +
             "); nothing was stored\n"},
        {{"accounts", "set", std::string(30, 'Z'), "--add", "--class", "BASIC"},
         1,
         "zantok: " + std::string(30, 'Z') + ": user-id \"" + std::string(30, 'Z') +
             "\" is 30 characters; at most 29; nothing was stored\n"},
        {{"accounts", "set", "ALICE"},
         2,
         "zantok: accounts set: give the fields to set: --real-name, --class, --days, --credits, "
         "--keys or --time-today\n"},
        {{"accounts", "delete", "ALCIE"},
         1,
         "zantok: ALCIE: no such account; nothing was deleted\n"},
        {{"classes", "set", "GOLD", "--class-days", "3"},
         1,
         "zantok: class GOLD: no such class (" + classes_there_are +
             "); nothing was stored (--add adds it)\n"},
        {{"classes", "set", "A/B", "--add"},
         1,
         "zantok: class A/B: class name \"A/B\" holds a path separator (/ or \\); nothing was "
         "stored\n"},
        {{"classes", "delete", "GOLD"},
         1,
         "zantok: class GOLD: no such class (" + classes_there_are + "); nothing was deleted\n"},
        // Two accounts, one of them filed under the class in another letter case.
        {{"classes", "delete", "premium"},
         1,
         "zantok: class PREMIUM: 3 accounts are in it; move them to another class or delete "
         "them first; nothing was deleted\n"},
        {{"classes", "delete", "BASIC"},
         1,
         "zantok: class BASIC: 1 account is in it; move it to another class or delete it first; "
         "nothing was deleted\n"},
    };
    EditBbs bbs;
    bbs.BbsDirectory::put(std::vector<AccountFields>{
        {.user_id = "DORA", .class_name = "premium", .days_left = 9, .credits = 1}});
    bbs.night("2026-12-22");  // a mail store, a ledger, logs and an audit trail to keep
    const auto before = bbs.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const CommandResult result = bbs.edit(c.args);
        EXPECT_EQ(result.exit_code, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1), c.said);
        EXPECT_EQ(testing::changed_files(before, bbs.snapshot()), std::vector<std::string>{});
    }
}

// On a directory that holds no keyed file yet, a refused edit leaves none behind.
TEST(RecordEdits, ARefusalOnABoardWithoutRecordsMakesNoKeyedFile) {
    testing::TempDir bbs;
    testing::write_text(bbs.path() / "ZANTOK.MDF", "Name: Account Warnings\n");
    const std::string dir = bbs.path().string();
    const auto before = testing::directory_snapshot(bbs.path());
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"accounts", "set", "ZED", "--add", "--class", "NEW", "--dir", dir},
         "zantok: ZED: class \"NEW\" is not in the class database (the board has no classes "
         "yet); nothing was stored\n"},
        {{"accounts", "set", "ZED", "--days", "3", "--dir", dir},
         "zantok: ZED: no such account; nothing was stored (--add adds it)\n"},
        {{"classes", "set", "NEW", "--class-days", "3", "--dir", dir},
         "zantok: class NEW: no such class (the board has no classes yet); nothing was stored "
         "(--add adds it)\n"},
        {{"classes", "set", "A\\B", "--add", "--dir", dir},
         "zantok: class A\\\\B: class name \"A\\\\B\" holds a path separator (/ or \\); nothing "
         "was stored\n"},
        {{"accounts", "delete", "ZED", "--dir", dir},
         "zantok: " + dir +
             " holds no account database accounts.dat (lay out a BBS with zantok "
             "init)\n"},
        {{"classes", "delete", "NEW", "--dir", dir},
         "zantok: " + dir +
             " holds no class database bbsclas.dat (lay out a BBS with zantok "
             "init)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const CommandResult result = run_zantok(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.said);
        EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(bbs.path())),
                  std::vector<std::string>{});
    }
    // The first class of a board makes its class database, and the first account its account
    // database.
    EXPECT_EQ(
        run_zantok({"classes", "set", "NEW", "--add", "--class-days", "7", "--dir", dir}).exit_code,
        0);
    EXPECT_EQ(
        run_zantok({"accounts", "set", "ZED", "--add", "--class", "new", "--dir", dir}).exit_code,
        0);
    EXPECT_EQ(run_zantok({"accounts", "export", "--dir", dir}).out,
              account_header + "ZED,,NEW,0,0,,0\n");
}

// A value given that the record holds already writes nothing: no file changes, no audit entry.
TEST(RecordEdits, AChangeToWhatIsStoredWritesNothing) {
    EditBbs bbs;
    const auto before = bbs.snapshot();
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"accounts", "set", "alice", "--days", "5", "--class", "premium"},
         "ALICE: nothing to store; it holds class PREMIUM, days_left 5 already\n"},
        {{"classes", "set", "basic", "--keys", "CHAT"},
         "class BASIC: nothing to store; it holds keys \"CHAT\" already\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CommandResult result = bbs.edit(c.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.out, c.said);
        EXPECT_EQ(testing::changed_files(before, bbs.snapshot()), std::vector<std::string>{});
    }
}

// The night never walks the ledger, so an entry left behind by a deleted account would stay for
// ever, and keep a new account of the same user-id from its first letter. A delete takes it along,
// and the password too, which would otherwise let the old user log on as the new one.
TEST(AccountsDelete, TakesTheLedgerEntryAndThePasswordAlong) {
    EditBbs bbs;
    EXPECT_EQ(bbs.night("2026-12-22")["letters_sent"], 2);  // ALICE and CAROL
    ASSERT_EQ(bbs.json_of("ledger"), json({testing::ledger_json("ALICE", "PREMIUM", 5, 200),
                                           testing::ledger_json("CAROL", "BASIC", 3, 50)}));
    ASSERT_EQ(run_zantok({"accounts", "password", "ALICE", "--stdin", "--dir", bbs.dir()},
                         "open sesame\n")
                  .exit_code,
              0);
    ASSERT_EQ(
        run_zantok({"accounts", "password", "BOB", "--stdin", "--dir", bbs.dir()}, "bob's own\n")
            .exit_code,
        0);

    EXPECT_EQ(bbs.edit({"accounts", "delete", "alice"}).out,
              "ALICE: deleted (real_name \"Alice Marwood\", class PREMIUM, days_left 5, credits "
              "200, keys \"FILES\", time_today 1800), with its ledger entry and its password\n");
    EXPECT_EQ(bbs.json_of("ledger"), json::array({testing::ledger_json("CAROL", "BASIC", 3, 50)}));
    EXPECT_EQ(bbs.accounts_csv(), account_header + bob_row + carol_row);
    Credentials credentials(bbs.path());
    EXPECT_FALSE(credentials.has_password("ALICE"));
    EXPECT_TRUE(credentials.has_password("BOB"));
    EXPECT_EQ(bbs.edit({"accounts", "delete", "bob"}).out,
              "BOB: deleted (real_name \"Real BOB\", class PREMIUM, days_left 40, credits 900, "
              "keys \"\", time_today 0), with its password\n");
    EXPECT_EQ(bbs.edit({"accounts", "delete", "carol"}).out,
              "CAROL: deleted (real_name \"Real CAROL\", class BASIC, days_left 3, credits 50, "
              "keys \"\", time_today 0), with its ledger entry\n");

    // A new ALICE, low again, gets her first letter on the next night.
    ASSERT_EQ(bbs.edit({"accounts", "set", "ALICE", "--add", "--class", "PREMIUM", "--days", "4",
                        "--credits", "100"})
                  .exit_code,
              0);
    EXPECT_EQ(bbs.night("2026-12-23")["letters_sent"], 1);
}

// Each edit is told to the audit trail: the verb and the record, and exactly what was stored.
TEST(RecordEdits, EachChangeIsToldToTheAuditTrail) {
    EditBbs bbs;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"accounts", "set", "alice", "--days", "30", "--credits", "200"},
          {"accounts", "set", "ZED", "--add", "--class", "BASIC"},
          {"accounts", "delete", "bob"},
          {"classes", "set", "GOLD", "--add", "--keys", "A B"},
          {"classes", "set", "gold", "--credit-bit", "1"},
          {"classes", "delete", "GOLD"},
          // Nothing stored, nothing told.
          {"accounts", "set", "CAROL", "--days", "3"}})
        ASSERT_EQ(bbs.edit(args).exit_code, 0) << args[0] + " " + args[1];
    json told = json::array();
    for (const json& entry : bbs.json_of("audit"))
        told.push_back(json::array({entry["summary"], entry["detail"]}));
    EXPECT_EQ(
        told,
        json::array(
            {json::array({"accounts set ALICE", "days_left 30 (was 5), credits 200 (as it was)"}),
             json::array({"accounts set --add ZED",
                          "real_name \"\", class BASIC, days_left 0, credits 0, keys \"\", "
                          "time_today 0"}),
             json::array({"accounts delete BOB",
                          "(real_name \"Real BOB\", class PREMIUM, days_left 40, credits 900, keys "
                          "\"\", time_today 0)"}),
             json::array({"classes set --add GOLD",
                          "class_days 0, credit_bit 0, call_limit -1, day_limit -1, keys \"A B\""}),
             json::array({"classes set GOLD", "credit_bit 1 (was 0)"}),
             json::array(
                 {"classes delete GOLD",
                  "(class_days 0, credit_bit 1, call_limit -1, day_limit -1, keys \"A B\")"})}));
}

// An audit trail that cannot be written fails the command, which says that the change was stored
// all the same: what it reports is what the files hold.
TEST(RecordEdits, AnAuditTrailThatCannotBeWrittenIsReportedAfterTheChange) {
    EditBbs bbs;
    fs::create_directory(bbs.path() / "AUDIT.LOG");
    const CommandResult result = bbs.edit({"accounts", "set", "ALICE", "--days", "30"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "ALICE: stored days_left 30 (was 5)\n");
    EXPECT_THAT(result.err, HasSubstr("zantok: the change was stored, but the audit trail has no "
                                      "entry of it: "));
    EXPECT_THAT(result.err, HasSubstr("AUDIT.LOG"));
    EXPECT_EQ(
        bbs.accounts_csv(),
        account_header + "ALICE,Alice Marwood,PREMIUM,30,200,FILES,1800\n" + bob_row + carol_row);
}

// A message that cannot be written (standard output on a full disk) fails the command, which says
// that the change was stored all the same; the audit trail has its entry.
TEST(RecordEdits, AMessageThatCannotBeWrittenIsReportedAfterTheChange) {
    EditBbs bbs;
    const fs::path errors = bbs.outside() / "errors.txt";
    const std::string command = std::string(ZANTOK_BINARY) +
                                " accounts set ALICE --days 30 --dir " + bbs.dir() +
                                " >/dev/full 2>" + errors.string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testing::read_text(errors),
              "zantok: the change was stored, but standard output could not be written\n");
    EXPECT_EQ(
        bbs.accounts_csv(),
        account_header + "ALICE,Alice Marwood,PREMIUM,30,200,FILES,1800\n" + bob_row + carol_row);
    EXPECT_EQ(bbs.json_of("audit").size(), 1u);
}

// A change whose write fails for real keeps nothing of it, and says what failed: the files may
// grow no further (the first write fails), or another process holds a read lock on the file past
// the busy timeout (the commit fails, after every write of the change).
TEST(RecordEdits, AWriteThatFailsKeepsNothing) {
    EditBbs bbs;
    bbs.night("2026-12-22");  // ALICE's ledger entry, for the delete to take along
    ASSERT_EQ(run_zantok({"accounts", "password", "ALICE", "--stdin", "--dir", bbs.dir()},
                         "open sesame\n")
                  .exit_code,
              0);
    struct Locked {
        std::vector<std::string> args;
        std::string file;
    };
    for (const Locked& c : {Locked{{"accounts", "delete", "ALICE"}, "accounts.dat"},
                            Locked{{"accounts", "set", "ALICE", "--days", "30"}, "accounts.dat"},
                            Locked{{"classes", "delete", "GOLD"}, "bbsclas.dat"}}) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " under a lock");
        if (c.args[0] == "classes") {
            ASSERT_EQ(bbs.edit({"classes", "set", "GOLD", "--add"}).exit_code, 0);
        }
        const auto locked_before = bbs.snapshot();
        testing::HeldLock lock(bbs.path() / c.file, testing::HeldLock::Kind::read,
                               testing::HeldLock::Until::a_writer_gives_up);
        const CommandResult result = bbs.edit(c.args);
        lock.release();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr(c.file + " is locked by another process"));
        EXPECT_EQ(testing::changed_files(locked_before, bbs.snapshot()),
                  std::vector<std::string>{});
    }
    ASSERT_EQ(bbs.edit({"classes", "delete", "GOLD"}).exit_code, 0);
    const auto before = bbs.snapshot();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"accounts", "set", "ALICE", "--days", "30"},
          {"accounts", "delete", "ALICE"},
          {"classes", "set", "BASIC", "--class-days", "9"},
          {"classes", "set", "GOLD", "--add"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        std::vector<std::string> on_bbs = args;
        on_bbs.insert(on_bbs.end(), {"--dir", bbs.dir()});
        testing::ZantokChild child(on_bbs, {.file_size_limit = 1024});
        const CommandResult result = child.finish();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("zantok: "));
        EXPECT_EQ(testing::changed_files(before, bbs.snapshot()), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace zantok
