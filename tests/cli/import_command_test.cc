// zantok accounts and zantok classes: import, export and list, end to end through the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/held_lock.h"
#include "tests/support/zantok_child.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_zantok;

// Drives the zantok command as a user would and checks what importing, exporting and listing
// accounts and classes prints, returns as an exit code and leaves on disk. The fixture gives a
// test one temporary directory for the board and another for CSV files, so a snapshot of the board
// before and after a command shows whether anything was stored. Steps that have to succeed mostly
// go through must_run, while refusals call run_zantok directly and compare the error text. Classes
// go in before accounts, because an account row is checked against the class database. The
// --replace tests mostly build on a derived fixture whose board has already been through a night
// and holds two passwords.
const fs::path demo_dir = ZANTOK_DEMO_DIR;
const std::string account_header = "user_id,real_name,class,days_left,credits,keys,time_today\n";
// Six columns. A row with no keys still needs its last comma: "GUEST,7,0,30,60," has six fields,
// the sixth of them empty.
const std::string class_header = "name,class_days,credit_bit,call_limit,day_limit,keys\n";

// For steps that have to succeed. EXPECT records a failure together with the command's error text
// and lets the caller go on; an ASSERT cannot be used here, because it returns without a value and
// this function returns a result.
CommandResult must_run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    CommandResult result = run_zantok(args, stdin_text);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
}

// The CSV files live apart from the board on purpose: a snapshot of bbs(), or a check that it is
// empty, must not be disturbed by a test's own input and output files. GoogleTest builds a new
// fixture object for each test, so no board is carried from one test to the next.
class ImportCommand : public ::testing::Test {
  protected:
    std::string dir() const { return bbs_.path().string(); }
    fs::path bbs() const { return bbs_.path(); }
    // Writes the text and returns the full path to hand to the command. The name matters beyond
    // the path, because the command's messages call the source by its bare file name, as in
    // "renew.csv: 2 accounts imported".
    std::string csv(const std::string& name, const std::string& text) {
        testing::write_text(files_.path() / name, text);
        return (files_.path() / name).string();
    }
    // Only builds a path and creates nothing, so it serves for an output still to be written as
    // well as for an input that has to be absent.
    std::string file(const std::string& name) const { return (files_.path() / name).string(); }

  private:
    testing::TempDir bbs_;
    testing::TempDir files_;
};

// Begins with a directory that holds no board at all, so the two imports have to create the
// databases themselves. The classes come first, since the account rows name them.
TEST_F(ImportCommand, BuildsABbsFromCsvAndShowsItBack) {
    EXPECT_EQ(
        must_run({"classes", "import", (demo_dir / "classes.csv").string(), "--dir", dir()}).out,
        "classes.csv: 8 classes imported (8 added, 0 replaced)\n");
    EXPECT_EQ(
        must_run({"accounts", "import", (demo_dir / "accounts.csv").string(), "--dir", dir()}).out,
        "accounts.csv: 17 accounts imported (17 added, 0 replaced)\n");
    // ALICE is among the 17 demo accounts and is replaced, while ZED is new and is added. That
    // makes 17 + 1 = 18 accounts for the listings below.
    std::string renew = csv("renew.csv", account_header +
                                             "ALICE,Alice Marwood,PREMIUM,30,900,,0\n"
                                             "ZED,Zed Quarrington,NEW,14,50,,0\n");
    EXPECT_EQ(must_run({"accounts", "import", renew, "--dir", dir()}).out,
              "renew.csv: 2 accounts imported (1 added, 1 replaced)\n");

    auto accounts =
        nlohmann::json::parse(must_run({"accounts", "list", "--dir", dir(), "--json"}).out);
    // ASSERT rather than EXPECT, because the next check indexes into the array and means nothing
    // if the listing is short.
    ASSERT_EQ(accounts.size(), 18u);
    // Compares the whole object, so a missing or additional field fails too. The empty keys column
    // of the CSV has to come back as an empty array, and the numbers as numbers rather than text.
    EXPECT_EQ(accounts[0], nlohmann::json({{"user_id", "ALICE"},
                                           {"real_name", "Alice Marwood"},
                                           {"class", "PREMIUM"},
                                           {"days_left", 30},
                                           {"credits", 900},
                                           {"keys", nlohmann::json::array()},
                                           {"time_today", 0}}));
    auto classes =
        nlohmann::json::parse(must_run({"classes", "list", "--dir", dir(), "--json"}).out);
    ASSERT_EQ(classes.size(), 8u);
    // The JSON keeps the stored -1 for a limit that does not apply and turns the credit bit into a
    // boolean. The table below puts the same record in words: -1 class days read "unlimited", and
    // a call limit of -1 reads "none".
    EXPECT_EQ(
        classes[0],
        nlohmann::json({{"name", "LIFETIME"},
                        {"class_days", -1},
                        {"credit_bit", false},
                        {"call_limit", -1},
                        {"day_limit", 240},
                        {"keys", nlohmann::json::array({"FILES", "UPLOAD", "CHAT", "GAMES"})}}));

    std::string table = must_run({"classes", "list", "--dir", dir()}).out;
    // The runs of spaces are part of the check: they pin the column widths, so a change to the
    // table's layout has to be made here as well.
    EXPECT_THAT(table, HasSubstr("NAME             CLASS DAYS  CREDIT BIT  MINUTES PER CALL"));
    EXPECT_THAT(table, HasSubstr("LIFETIME          unlimited  no                      none"));
    EXPECT_THAT(table, HasSubstr("\n8 classes\n"));
    EXPECT_THAT(must_run({"accounts", "list", "--dir", dir()}).out, HasSubstr("\n18 accounts\n"));
}

// A round trip for both kinds of record: the export to standard output is the reference, the
// export to a file must equal it byte for byte, and importing that file must leave the next export
// the same.
TEST_F(ImportCommand, ExportToAFileMatchesStandardOutputAndImportsBackUnchanged) {
    must_run({"init", dir()});
    for (const char* what : {"accounts", "classes"}) {
        SCOPED_TRACE(what);
        std::string shown = must_run({what, "export", "--dir", dir()}).out;
        std::string out = file(std::string(what) + ".csv");
        // With --output the rows go to the file alone, so nothing may appear on standard output.
        EXPECT_EQ(must_run({what, "export", "--dir", dir(), "--output", out}).out, "");
        EXPECT_EQ(testing::read_text(out), shown);
        // The export is written under the output's name plus ".partial" and then renamed into
        // place, so after a success the temporary name must be gone.
        EXPECT_FALSE(fs::exists(out + ".partial"));
        must_run({what, "import", out, "--dir", dir()});
        EXPECT_EQ(must_run({what, "export", "--dir", dir()}).out, shown);
    }
}

TEST_F(ImportCommand, ABadFileIsReportedRowByRowAndNothingIsStored) {
    must_run({"init", dir()});
    std::string bad = csv("bad.csv", account_header +
                                         "ALICE,Alice Marwood,PREMIUM,1,1,,0\n"
                                         "TOOLONGTOOLONGTOOLONGTOOLONG123,X,PREMIUM,1,1,,0\n"
                                         "BOB,Bob,GOLD,1,1,,0\n"
                                         "CAROL,Carol,NEW,1,1\n"
                                         "alice,Again,NEW,1,1,,0\n");
    // Taken after init and before the import, so that the comparison at the end covers the import
    // alone.
    auto before = testing::directory_snapshot(bbs());
    CommandResult result = run_zantok({"accounts", "import", bad, "--dir", dir()});
    EXPECT_EQ(result.exit_code, 1);
    // The full text is compared, which fixes the order of the problems by line, the wording, and a
    // closing count that has to agree with the four lines above it.
    EXPECT_EQ(result.err,
              "bad.csv line 3: user-id \"TOOLONGTOOLONGTOOLONGTOOLONG123\" is 31 characters; at "
              "most 29\n"
              "bad.csv line 4: class \"GOLD\" is not in the class database\n"
              "bad.csv line 5: 5 fields; expected 7 "
              "(user_id,real_name,class,days_left,credits,keys,time_today)\n"
              "bad.csv line 6: user-id \"alice\" is given twice (first on line 2)\n"
              "zantok: bad.csv: nothing was imported; 4 problems\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing::directory_snapshot(bbs()), before);
}

TEST_F(ImportCommand, StoredControlCharactersNeverReachTheTerminalRaw) {
    must_run({"init", dir()});
    {
        // The account is put straight into the store, because the import refuses a user-id with
        // control characters, as the end of this test shows. The enclosing block destroys the
        // Runtime before a command opens the same board.
        RuntimeOptions options;
        options.directory = bbs();
        Runtime runtime(options);
        AccountFields evil;
        // The hex escape ends at "[", which is no hex digit, so the string holds one ESC byte
        // followed by "[2J", a sequence that clears a terminal's screen.
        evil.user_id = "EVIL\x1b[2J";
        evil.real_name = "Ring\a";
        evil.class_name = "NEW";
        testing::put_account(runtime, evil);
    }
    std::string table = must_run({"accounts", "list", "--dir", dir()}).out;
    // The table must show the byte 0x1b as the four visible characters \x1b, and the bell in the
    // next check as \x07.
    EXPECT_THAT(table, HasSubstr("EVIL\\x1b[2J"));
    EXPECT_THAT(table, HasSubstr("Ring\\x07"));
    EXPECT_THAT(table, Not(HasSubstr("\x1b")));
    std::string json = must_run({"accounts", "list", "--dir", dir(), "--json"}).out;
    // In JSON a control character has to be written as an escape, so the raw byte may not appear
    // in the text, although the parsed value below still holds it.
    EXPECT_THAT(json, Not(HasSubstr("\x1b")));
    // The demo accounts are listed as well, so the loop searches for the record instead of relying
    // on its position. Finding the exact original string shows that the JSON loses nothing by
    // escaping.
    bool listed = false;
    for (const auto& account : nlohmann::json::parse(json))
        listed = listed || account["user_id"] == "EVIL\x1b[2J";
    EXPECT_TRUE(listed);
    // Into a pipe or a file the export is data, byte for byte.
    EXPECT_THAT(must_run({"accounts", "export", "--dir", dir()}).out,
                HasSubstr("EVIL\x1b[2J,Ring\a,NEW,"));
    // Such a user-id is refused on the way in.
    std::string again = csv("again.csv", must_run({"accounts", "export", "--dir", dir()}).out);
    CommandResult refused = run_zantok({"accounts", "import", again, "--dir", dir()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("user-id \"EVIL\\x1b[2J\" holds a control character"));
    // The error message quotes the refused user-id, so it has to escape it just as the table does.
    EXPECT_THAT(refused.err, Not(HasSubstr("\x1b")));
}

// Runs commands that cannot succeed against an empty directory. Opening a database for reading
// could easily create it, which is why the emptiness of the directory is checked at the end.
TEST_F(ImportCommand, ReadingCommandsNeedABbsAndCreateNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Lies inside bbs(), so the final check also notices a command that creates the missing
    // directory.
    const std::string missing = (bbs() / "missing").string();
    const std::vector<Case> cases = {
        {{"accounts", "list", "--dir", dir()}, "holds no account database accounts.dat"},
        {{"accounts", "export", "--dir", dir()}, "holds no account database accounts.dat"},
        {{"classes", "list", "--dir", dir(), "--json"}, "holds no class database bbsclas.dat"},
        {{"classes", "export", "--dir", dir()}, "holds no class database bbsclas.dat"},
        {{"classes", "list", "--dir", missing}, "no BBS directory " + missing},
        {{"accounts", "import", file("absent.csv"), "--dir", dir()}, "absent.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CommandResult result = run_zantok(c.args);
        EXPECT_EQ(result.exit_code, 1);
        // Only a part of the message is compared. The last case asks for no more than the name of
        // the absent file, so the rest of that wording may change freely.
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    // One check after the loop is enough, since the cases share the directory and a file left by
    // one of them would still be there.
    EXPECT_TRUE(fs::is_empty(bbs()));
}

// Overwrites the last quarter of an SQLite file's pages, so that the first records still read and
// a walk through them all fails part-way.
void damage_last_pages(const fs::path& file) {
    // The damage is worked out in whole pages of this size. A file of 40 pages gets pages 30 to 39
    // overwritten, from byte 122880 on. With fewer than four pages pages / 4 is 0 and nothing is
    // damaged, so the caller needs a database of some size.
    constexpr std::streamoff page = 4096;
    const auto pages = static_cast<std::streamoff>(fs::file_size(file)) / page;
    // Opening for both input and output keeps the existing contents; with output alone the stream
    // would truncate the file and leave no first records to read.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((pages - pages / 4) * page);
    out << std::string(static_cast<size_t>(pages / 4 * page), '\xff');
    // A failed ASSERT leaves this function only. The test is marked as failed, but the calling
    // test body carries on.
    ASSERT_TRUE(out.good());
}

TEST_F(ImportCommand, AFailedExportLeavesNoPartialFileAndTheOutputAsItWas) {
    // The 300 generated accounts make the database large enough for the export to write some rows
    // before it reaches the damaged pages.
    must_run({"init", dir(), "--accounts", "300"});
    testing::TempDir damaged;
    // The damage is done to a copy, because the other two cases need a board that exports without
    // trouble, so that only their output path is at fault.
    fs::copy(bbs(), damaged.path(), fs::copy_options::recursive);
    damage_last_pages(damaged.path() / "accounts.dat");
    const std::string earlier = csv("earlier.csv", "the sysop's earlier export\n");
    // A directory stands where the output should go. It holds a file so that the end of the test
    // can show the failed rename left its contents alone.
    const std::string directory = file("a-directory");
    fs::create_directory(directory);
    testing::write_text(fs::path(directory) / "inside.txt", "kept");

    struct Case {
        std::string bbs;
        std::string output;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The export throws after the partial file has been opened and partly written.
        {damaged.path().string(), earlier, "database disk image is malformed"},
        // The partial file is written whole, and the rename fails.
        {dir(), directory, "cannot write " + directory + ": Is a directory"},
        // The partial file cannot be opened.
        {dir(), file("missing/out.csv"), "cannot write " + file("missing/out.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Outputs that are not regular files get an empty string here. That still counts for the
        // missing path: if a failed export left a file with rows there, the comparison below would
        // run against "" and fail.
        std::string before = fs::is_regular_file(c.output) ? testing::read_text(c.output) : "";
        CommandResult result =
            run_zantok({"accounts", "export", "--dir", c.bbs, "--output", c.output});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // Whichever step failed, the temporary file must be cleaned up, or must not have come into
        // being at all.
        EXPECT_FALSE(fs::exists(c.output + ".partial"));
        if (fs::is_regular_file(c.output)) {
            EXPECT_EQ(testing::read_text(c.output), before);
        }
    }
    EXPECT_EQ(testing::read_text(fs::path(directory) / "inside.txt"), "kept");
}

// An import has to open or create databases before it can tell that a file is bad. This test
// checks that a refusal leaves none of them behind, whatever the directory held beforehand.
TEST_F(ImportCommand, ARefusedImportLeavesNoNewKeyedFileBehind) {
    // The credit bit must be 0 or 1, so the 2 is this file's single problem. The other two files
    // have one problem each as well, which lets all the cases share the singular "1 problem".
    const std::string bad_classes = csv("bad_classes.csv", class_header + "GUEST,7,2,30,60,\n");
    const std::string bad_accounts =
        csv("bad_accounts.csv", account_header + "ALICE,Alice Marwood,GOLD,1,1,,0\n");
    const std::string unclosed = csv("unclosed.csv", class_header + "\"GUEST,7,0,30,60,\n");
    auto nothing = [](const fs::path&) {};
    // Stores ALICE without importing any class, so the directory has an account database and no
    // class database. The import itself would refuse such a row, hence the direct route through
    // the store.
    auto accounts_only = [](const fs::path& bbs) {
        RuntimeOptions options;
        options.directory = bbs;
        Runtime runtime(options);
        AccountFields alice;
        alice.user_id = "ALICE";
        alice.class_name = "PREMIUM";
        testing::put_account(runtime, alice);
    };
    auto laid_out = [](const fs::path& bbs) { must_run({"init", bbs.string()}); };

    struct Case {
        std::string bbs;  // what the directory holds
        std::function<void(const fs::path&)> lay_out;
        std::vector<std::string> import;
    };
    // The third element of an import is the path of the CSV file; the loop relies on that position
    // when it names the case in a trace.
    const std::vector<Case> cases = {
        {"nothing", nothing, {"classes", "import", bad_classes}},
        {"nothing", nothing, {"classes", "import", unclosed}},
        {"nothing", nothing, {"accounts", "import", bad_accounts}},
        {"accounts only", accounts_only, {"classes", "import", bad_classes}},
        {"accounts only", accounts_only, {"accounts", "import", bad_accounts}},
        {"a laid-out BBS", laid_out, {"classes", "import", bad_classes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bbs + ": " + c.import[0] + " import " +
                     fs::path(c.import[2]).filename().string());
        // A new directory for each case, in place of the fixture's, because the layouts differ and
        // must not pile up.
        testing::TempDir bbs;
        c.lay_out(bbs.path());
        auto before = testing::directory_snapshot(bbs.path());
        std::vector<std::string> args = c.import;
        args.insert(args.end(), {"--dir", bbs.path().string()});
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr(": nothing was imported; 1 problem\n"));
        // The snapshot covers file names as well as contents, so a database newly created by the
        // refused import shows up even if it is empty.
        EXPECT_EQ(testing::directory_snapshot(bbs.path()), before);
    }
}

// Standard input is read as a file would be, and named so in every message.
TEST_F(ImportCommand, ReadsStandardInputForDash) {
    const std::string classes = testing::read_text(demo_dir / "classes.csv");
    // A spreadsheet's byte-order mark before the header is not part of it.
    const std::string accounts = "\xEF\xBB\xBF" + testing::read_text(demo_dir / "accounts.csv");
    // The message calls the source "standard input" where an import from a path would give the
    // file name. The classes go in first here too, so that the account rows find them.
    EXPECT_EQ(run_zantok({"classes", "import", "-", "--dir", dir()}, classes).out,
              "standard input: 8 classes imported (8 added, 0 replaced)\n");
    EXPECT_EQ(run_zantok({"accounts", "import", "-", "--dir", dir()}, accounts).out,
              "standard input: 17 accounts imported (17 added, 0 replaced)\n");

    // A second board is filled from the same demo CSVs by path. Equal exports from the two boards
    // show that the way in makes no difference, and that the byte-order mark did not end up in the
    // data.
    testing::TempDir from_files;
    must_run({"classes", "import", (demo_dir / "classes.csv").string(), "--dir",
              from_files.path().string()});
    must_run({"accounts", "import", (demo_dir / "accounts.csv").string(), "--dir",
              from_files.path().string()});
    for (const char* what : {"accounts", "classes"})
        EXPECT_EQ(must_run({what, "export", "--dir", dir()}).out,
                  must_run({what, "export", "--dir", from_files.path().string()}).out)
            << what;
}

// Runs three kinds of bad input against a board that is already laid out, once plainly and once
// with --replace, and expects the same messages and an untouched board from both.
TEST_F(ImportCommand, ABadCsvOnStandardInputIsNamedByItsLinesAndStoresNothing) {
    must_run({"init", dir()});
    const auto before = testing::directory_snapshot(bbs());
    struct Case {
        std::string csv;
        std::string err;
    };
    // The first input has two bad rows after a good one, and both are reported in one run. "x" is
    // refused as no number at all, while -5 is a number outside the range, so the wording differs.
    // The unclosed quote and the empty input count as one problem each.
    const Case cases[] = {
        {account_header + "ALICE,Alice Marwood,PREMIUM,30,900,,0\nBOB,Bob,PREMIUM,x,1,,0\n"
                          "CAROL,Carol,PREMIUM,1,1,,-5\n",
         "standard input line 3: days_left \"x\" is not a whole number\n"
         "standard input line 4: time_today -5 is out of range (0 to 2147483647)\n"
         "zantok: standard input: nothing was imported; 2 problems\n"},
        {account_header + "ALICE,\"Unclosed,PREMIUM,1,1,,0\n",
         "standard input line 2: a quoted field is never closed (a \" is missing)\n"
         "zantok: standard input: nothing was imported; 1 problem\n"},
        {"",
         "standard input: the file is empty; expected the header "
         "\"user_id,real_name,class,days_left,credits,keys,time_today\"\n"
         "zantok: standard input: nothing was imported; 1 problem\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        // The "--dir" pass adds nothing to the arguments, which already hold --dir with its
        // directory; it is the plain import. Only the "--replace" pass appends its option.
        for (const char* mode : {"--dir", "--replace"}) {
            std::vector<std::string> args = {"accounts", "import", "-", "--dir", dir()};
            if (std::string(mode) == "--replace")
                args.push_back(mode);
            CommandResult result = run_zantok(args, c.csv);
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(testing::directory_snapshot(bbs()), before);
        }
    }
}

// The BBS of the demo after one night (a ledger), with passwords for two of its users.
class ReplacingImport : public ImportCommand {
  protected:
    // The base fixture is built first, so dir() is already valid here. The night fills the ledger,
    // and its date is fixed so that the result does not hang on the day the tests run. ALICE stays
    // and BERTRAM goes in the later imports, so the two passwords test both outcomes.
    ReplacingImport() {
        must_run({"init", dir()});
        must_run({"nightly", "--dir", dir(), "--date", "2026-12-22"});
        for (const char* user_id : {"ALICE", "BERTRAM"})
            EXPECT_EQ(run_zantok({"accounts", "password", user_id, "--stdin", "--dir", dir()},
                                 "a password\n")
                          .exit_code,
                      0);
    }

    // Returns one name per ledger entry, in the order the command lists them. Someone with several
    // entries appears several times, so comparing two of these lists compares the number of
    // entries too.
    std::vector<std::string> ledger_users() {
        std::vector<std::string> users;
        for (const auto& entry :
             nlohmann::json::parse(must_run({"ledger", "--dir", dir(), "--json"}).out))
            users.push_back(entry["user_id"]);
        return users;
    }
};

// --replace leaves the account database holding exactly the file's accounts; those that go take
// their ledger entries and passwords along, and those that stay keep theirs.
TEST_F(ReplacingImport, MakesTheAccountsExactlyTheFile) {
    const std::vector<std::string> warned = ledger_users();
    // Without these two entries the later comparison could pass with nothing in either list, so
    // the test stops here if the night did not write them.
    ASSERT_THAT(warned, ::testing::Contains("ALICE"));
    ASSERT_THAT(warned, ::testing::Contains("CORDELIA"));
    // In no key order: the file's keys are kept apart from the walk of the stored ones.
    const std::string shuffled = account_header +
                                 "ZED,Zed Quarrington,NEW,14,50,,0\n"
                                 "alice,Alice Marwood,PREMIUM,5,200,,1800\n"
                                 "CORDELIA,Cordelia Fenwick,SUPERUSER,30,25,GAMES,0\n";
    // Of the 17 demo accounts, ALICE and CORDELIA are in the file and count as replaced, the other
    // 15 are removed, and ZED is added. The imported total is the file's 3 rows, not the changes
    // added up.
    EXPECT_EQ(run_zantok({"accounts", "import", "-", "--replace", "--dir", dir()}, shuffled).out,
              "standard input: 3 accounts imported (1 added, 2 replaced, 15 removed)\n");
    // alice replaced ALICE, spelt as the file spells it.
    EXPECT_EQ(must_run({"accounts", "export", "--dir", dir()}).out,
              account_header +
                  "alice,Alice Marwood,PREMIUM,5,200,,1800\n"
                  "CORDELIA,Cordelia Fenwick,SUPERUSER,30,25,GAMES,0\n"
                  "ZED,Zed Quarrington,NEW,14,50,,0\n");
    // Filters the earlier list without reordering it. The names keep the spelling "ALICE", so the
    // comparison also shows that the ledger entry survives unchanged although the account is now
    // spelt "alice".
    std::vector<std::string> staying;
    for (const std::string& user : warned)
        if (user == "ALICE" || user == "CORDELIA")
            staying.push_back(user);
    EXPECT_EQ(ledger_users(), staying);
    Credentials credentials(bbs());
    // Asked for under the old spelling: the password has to remain reachable after the account was
    // replaced by one that differs in case.
    EXPECT_TRUE(credentials.has_password("ALICE"));
    EXPECT_FALSE(credentials.has_password("BERTRAM"));

    // The export of what is stored changes nothing, and the trail is told nothing of it.
    testing::write_text(file("exactly.csv"), must_run({"accounts", "export", "--dir", dir()}).out);
    // A second import with nothing to change must leave the whole directory identical, which
    // includes the audit log, even though its rows are still counted as 3 replaced.
    const auto before = testing::directory_snapshot(bbs());
    EXPECT_EQ(
        must_run({"accounts", "import", file("exactly.csv"), "--replace", "--dir", dir()}).out,
        "exactly.csv: 3 accounts imported (0 added, 3 replaced, 0 removed)\n");
    EXPECT_EQ(testing::directory_snapshot(bbs()), before);
}

// With --replace a class missing from the file is removed, which would strand the accounts in it.
// The test goes from that refusal, through an unknown class in an account file, to a replacement
// that is allowed.
TEST_F(ReplacingImport, MakesTheClassesExactlyTheFileUnlessAClassInUseWouldGo) {
    const std::string classes = must_run({"classes", "export", "--dir", dir()}).out;
    const auto before = testing::directory_snapshot(bbs());
    // Without PREMIUM and REGULAR, which have accounts in them.
    std::string fewer;
    int in_use_left_out = 0;
    std::istringstream lines(classes);
    // std::getline drops the line ending, so it is put back on the lines that are kept. The header
    // begins with neither prefix and passes through.
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("PREMIUM,") || line.starts_with("REGULAR,")) {
            ++in_use_left_out;
            continue;
        }
        fewer += line + "\n";
    }
    // Guards the setup: if the demo lost one of these classes, the file would leave out less than
    // the expected messages speak of.
    ASSERT_EQ(in_use_left_out, 2);
    CommandResult refused =
        run_zantok({"classes", "import", "-", "--replace", "--dir", dir()}, fewer);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    // Both classes are reported in one run with their own account counts, so a sysop can put
    // everything right before trying again.
    EXPECT_EQ(refused.err,
              "standard input: class \"PREMIUM\" would be removed, but 3 accounts are in it (move "
              "them to another class first, or keep the class in the file)\n"
              "standard input: class \"REGULAR\" would be removed, but 4 accounts are in it (move "
              "them to another class first, or keep the class in the file)\n"
              "zantok: standard input: nothing was imported; 2 problems\n");
    EXPECT_EQ(testing::directory_snapshot(bbs()), before);

    // An account file naming a class that is not there is refused as without --replace.
    CommandResult unknown = run_zantok({"accounts", "import", "-", "--replace", "--dir", dir()},
                                       account_header +
                                           "ALICE,Alice,PREMIUM,1,1,,0\n"
                                           "ZED,Zed,GOLD,1,1,,0\n");
    EXPECT_EQ(unknown.err,
              "standard input line 3: class \"GOLD\" is not in the class database\n"
              "zantok: standard input: nothing was imported; 1 problem\n");
    EXPECT_EQ(testing::directory_snapshot(bbs()), before);

    // A class no account is in goes; the file's new class comes.
    must_run({"classes", "set", "GOLD", "--add", "--dir", dir()});
    // GOLD makes the board's ninth class. The file has the eight original classes and SILVER, so 8
    // are replaced, 1 is added and GOLD, which has no accounts, is the 1 removed.
    EXPECT_EQ(run_zantok({"classes", "import", "-", "--replace", "--dir", dir()},
                         classes + "SILVER,60,1,-1,-1,\n")
                  .out,
              "standard input: 9 classes imported (1 added, 8 replaced, 1 removed)\n");
    const std::string now = must_run({"classes", "export", "--dir", dir()}).out;
    EXPECT_THAT(now, HasSubstr("\nSILVER,60,1,-1,-1,\n"));
    EXPECT_THAT(now, Not(HasSubstr("GOLD")));
}

// More accounts than the walk removes in one batch, every other one of them kept: each goes or
// stays as the file says, however the batches fall.
TEST_F(ImportCommand, ReplacesAcrossManyBatchesOfRemovedAccounts) {
    // The board gets 2600 generated accounts on top of the 17 from the demo, 2617 rows in all.
    must_run({"init", dir(), "--accounts", "2600"});
    std::istringstream all(must_run({"accounts", "export", "--dir", dir()}).out);
    std::string header;
    // The header is read off first, so row counts accounts only and its first value, 0, belongs to
    // the first account.
    std::getline(all, header);
    std::string kept = header + "\n";
    int row = 0;
    int removed = 0;
    for (std::string line; std::getline(all, line); ++row) {
        // Even rows are kept: of 2617, rows 0, 2, ... 2616 make 1309 kept and 1308 removed.
        // Alternating them means that kept and removed accounts are mixed all the way through the
        // walk.
        if (row % 2 == 0)
            kept += line + "\n";
        else
            ++removed;
    }
    // Makes sure the setup still crosses a batch boundary; 1308 is above the 1025 demanded here.
    // Lowering the number of generated accounts could quietly take the point out of the test.
    ASSERT_GT(removed, 1024 + 1);
    const std::string source = csv("kept.csv", kept);
    EXPECT_EQ(must_run({"accounts", "import", source, "--replace", "--dir", dir()}).out,
              "kept.csv: " + std::to_string(row - removed) + " accounts imported (0 added, " +
                  std::to_string(row - removed) + " replaced, " + std::to_string(removed) +
                  " removed)\n");
    // The kept rows were copied in export order, so the new export must equal them exactly, header
    // included.
    EXPECT_EQ(must_run({"accounts", "export", "--dir", dir()}).out, kept);
}

// A board without classes, or a file whose every row names a class the board does not have, is
// one mistake: the classes were not imported first. One hint says so, not a line per account.
TEST_F(ImportCommand, AccountsBeforeClassesGetOneHint) {
    std::string rows = account_header;
    for (int i = 0; i < 30; ++i)
        rows += "USER" + std::to_string(i) + ",U," + (i % 3 == 0 ? "SILVER" : "GOLD") + ",1,1,,0\n";
    rows += "BAD,U,GOLD,x,1,,0\n";

    CommandResult classless = run_zantok({"accounts", "import", "-", "--dir", dir()}, rows);
    EXPECT_EQ(classless.exit_code, 1);
    // The hint counts as one problem and the bad number as the second, so 31 rows with unknown
    // classes add up to no more than "2 problems".
    EXPECT_EQ(classless.err,
              "standard input: the board has no classes yet: import the classes first (zantok "
              "classes import FILE --dir " +
                  dir() +
                  ")\n"
                  "standard input line 32: days_left \"x\" is not a whole number\n"
                  "zantok: standard input: nothing was imported; 2 problems\n");
    EXPECT_TRUE(fs::is_empty(bbs()));

    // Now the board has classes, but no row names one of them, so the hint takes its other form
    // and counts the rows for each unknown class.
    must_run({"init", dir()});
    CommandResult unknown = run_zantok({"accounts", "import", "-", "--dir", dir()}, rows);
    EXPECT_EQ(unknown.err,
              "standard input: no row's class is in the class database (\"SILVER\" on 10 rows, "
              "\"GOLD\" on 21 rows): import the classes first (zantok classes import FILE --dir " +
                  dir() +
                  ")\n"
                  "standard input line 32: days_left \"x\" is not a whole number\n"
                  "zantok: standard input: nothing was imported; 2 problems\n");

    // One good class among them: each bad row is named on its line, the first 20 of them.
    CommandResult some =
        run_zantok({"accounts", "import", "-", "--dir", dir()}, rows + "GOOD,U,PREMIUM,1,1,,0\n");
    EXPECT_THAT(some.err, HasSubstr("standard input line 2: class \"SILVER\" is not in the class "
                                    "database\nstandard input line 3: class \"GOLD\""));
    EXPECT_THAT(some.err, HasSubstr("standard input line 21: class \"GOLD\" is not in the class "
                                    "database\n... and 12 more problems\n"
                                    "zantok: standard input: nothing was imported; 32 problems\n"));
}

// The first 20 problems are listed; the 21st and on are counted.
TEST_F(ImportCommand, ListsTheFirstTwentyProblems) {
    // PREMIUM exists on this board, so the "x" in days_left is the only problem in a generated row
    // and the number of problems equals the number of rows.
    must_run({"init", dir()});
    auto with_bad_rows = [](int count) {
        std::string text = account_header;
        // Appended piece by piece: GCC 12 in release builds takes "text" + string for an
        // overlapping copy.
        for (int i = 0; i < count; ++i) {
            text += "U";
            text += std::to_string(i);
            text += ",U,PREMIUM,x,1,,0\n";
        }
        return text;
    };
    struct Case {
        int bad_rows;
        std::string last_lines;
    };
    const Case cases[] = {
        {20,
         "standard input line 21: days_left \"x\" is not a whole number\n"
         "zantok: standard input: nothing was imported; 20 problems\n"},
        {21,
         "standard input line 21: days_left \"x\" is not a whole number\n"
         "... and 1 more problem\n"
         "zantok: standard input: nothing was imported; 21 problems\n"},
        {1500,
         "standard input line 21: days_left \"x\" is not a whole number\n"
         "... and 1480 more problems\n"
         "zantok: standard input: nothing was imported; 1500 problems\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bad_rows);
        CommandResult result =
            run_zantok({"accounts", "import", "-", "--dir", dir()}, with_bad_rows(c.bad_rows));
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_TRUE(result.err.ends_with(c.last_lines)) << result.err;
        // Counts lines to show that no more than 20 problems are listed: 20 of them and the
        // closing line make 21, and the "... more" line makes 22.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'),
                  c.bad_rows > 20 ? 22 : 21);
    }
}

// A kept import is told to the audit trail; one that changed nothing is not.
TEST_F(ImportCommand, AKeptImportIsToldToTheAuditTrail) {
    must_run({"init", dir()});
    const std::string exported =
        csv("accounts.csv", must_run({"accounts", "export", "--dir", dir()}).out);
    must_run({"accounts", "import", exported, "--dir", dir()});
    // Importing a board's own export changes nothing and must not start a log. The check has to
    // come before the two imports below, which do write one.
    EXPECT_FALSE(fs::exists(bbs() / "AUDIT.LOG"));
    const std::string renew = csv("renew.csv", account_header +
                                                   "ALICE,Alice Marwood,PREMIUM,30,900,,0\n"
                                                   "ZED,Zed Quarrington,NEW,14,50,,0\n");
    must_run({"accounts", "import", renew, "--dir", dir()});
    // The eight demo classes are stored already, so GOLD is the only real change. It is enough to
    // have the import recorded.
    must_run({"classes", "import", "-", "--replace", "--dir", dir()},
             testing::read_text(demo_dir / "classes.csv") + "GOLD,60,1,-1,-1,\n");
    auto audit = nlohmann::json::parse(must_run({"audit", "--dir", dir(), "--json"}).out);
    // Two entries for three imports, in the order they were run; the unchanged one is missing. The
    // detail repeats the line the import prints, and the summary mentions --replace where it was
    // given.
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0]["summary"], "accounts import");
    EXPECT_EQ(audit[0]["detail"], "renew.csv: 2 accounts imported (1 added, 1 replaced)");
    EXPECT_EQ(audit[1]["summary"], "classes import --replace");
    EXPECT_EQ(audit[1]["detail"],
              "standard input: 9 classes imported (1 added, 8 replaced, 0 removed)");
}

// An import whose write fails for real keeps nothing: not the accounts, and not the ledger entries
// or passwords of those it would have removed. The files may grow no further (the first write
// fails), or another process holds a read lock on the account database past the busy timeout
// (every write is done, and the commit fails).
TEST_F(ReplacingImport, AWriteThatFailsKeepsNothing) {
    // ALICE alone is in the file, so a successful run would remove every other account along with
    // its ledger entries and password. That gives a failure plenty of changes to undo.
    const std::string one =
        csv("one.csv", account_header + "ALICE,Alice Marwood,PREMIUM,5,200,,1800\n");
    const auto before = testing::directory_snapshot(bbs());
    {
        // Runs the command as a child process with its own limit on file size, so the limit does
        // not affect the files this test process writes.
        testing::ZantokChild child({"accounts", "import", one, "--replace", "--dir", dir()},
                                   {.file_size_limit = 1024});
        const CommandResult result = child.finish();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("zantok: one.csv: nothing was imported; "));
        // Checked inside the block, before the second failure is staged, so that a leftover is
        // blamed on the run that caused it.
        EXPECT_EQ(testing::directory_snapshot(bbs()), before);
    }
    {
        // With SQLite's rollback journal a reader's shared lock lets a writer prepare its changes
        // but blocks the commit, so this failure comes at the last possible moment, when the most
        // has to be undone.
        testing::HeldLock lock(bbs() / "accounts.dat", testing::HeldLock::Kind::read,
                               testing::HeldLock::Until::a_writer_gives_up);
        const CommandResult result =
            run_zantok({"accounts", "import", one, "--replace", "--dir", dir()});
        lock.release();
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("zantok: one.csv: nothing was imported; "));
        EXPECT_THAT(result.err, HasSubstr("accounts.dat is locked by another process"));
        EXPECT_EQ(testing::directory_snapshot(bbs()), before);
    }
}

}  // namespace
}  // namespace zantok
