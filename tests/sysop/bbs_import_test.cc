// Importing, exporting and generating accounts and classes on a real BBS directory.
#include "sysop/bbs_import.h"
#include "sysop/bbs_export.h"
#include "sysop/demo_accounts.h"
#include "sysop/import_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "runtime/keyed_store.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The tests count on what these files hold: 8 classes and 17 accounts, with ALICE in PREMIUM at 5
// days and 200 credits.
const fs::path demo_dir = ZANTOK_DEMO_DIR;
const std::string account_header = "user_id,real_name,class,days_left,credits,keys,time_today\n";
const std::string class_header = "name,class_days,credit_bit,call_limit,day_limit,keys\n";

// Each test gets an empty BBS with a runtime open on it. The CSV files go to a second directory,
// so that the BBS directory holds only what the runtime and the imports put there.
class BbsImport : public ::testing::Test {
  protected:
    BbsImport() { runtime_ = open_runtime(bbs_.path()); }

    // Static and given its directory, so that a test can open a second BBS beside the fixture's
    // own and compare the two.
    static std::unique_ptr<Runtime> open_runtime(const fs::path& directory) {
        RuntimeOptions options;
        options.directory = directory;
        return std::make_unique<Runtime>(options);
    }

    Runtime& runtime() { return *runtime_; }
    const fs::path& bbs() const { return bbs_.path(); }

    fs::path csv(const std::string& name, const std::string& text) {
        fs::path file = files_.path() / name;
        testing::write_text(file, text);
        return file;
    }

    // Classes go first: an account row is refused when its class is not in the class database.
    void import_demo() {
        import_classes(runtime(), demo_dir / "classes.csv");
        import_accounts(runtime(), demo_dir / "accounts.csv");
    }

    std::string accounts_csv() {
        std::ostringstream out;
        export_accounts(runtime(), out);
        return out.str();
    }

    std::string classes_csv() {
        std::ostringstream out;
        export_classes(runtime(), out);
        return out.str();
    }

    // Whole records as stored, in the order of the store's walk. Comparing these finds changes
    // that an export would not show, such as the spelling of an account's class, which the export
    // takes from the class record.
    std::vector<RecordBytes> records(DatabaseHandle database) {
        std::vector<RecordBytes> all;
        size_t length = static_cast<size_t>(runtime().store().record_length_of(database));
        runtime().store().for_each(
            database, [&](const uint8_t* record) { all.emplace_back(record, record + length); });
        return all;
    }

    // The problems of an import that must be refused.
    static std::vector<std::string> problems_of(const std::function<void()>& import) {
        // Only ImportRejected is caught; another exception leaves the helper and fails the test.
        // An accepted import is recorded as a failure and gives an empty list, so the caller's
        // comparison still runs.
        try {
            import();
        } catch (const ImportRejected& rejected) {
            return rejected.problems();
        }
        ADD_FAILURE() << "the import was accepted";
        return {};
    }

  private:
    testing::TempDir bbs_;
    testing::TempDir files_;
    // Declared after the directories, so it is destroyed before them: the runtime is gone when the
    // TempDir objects end.
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(BbsImport, StoresTheDemoFiles) {
    ImportResult classes = import_classes(runtime(), demo_dir / "classes.csv");
    ImportResult accounts = import_accounts(runtime(), demo_dir / "accounts.csv");
    EXPECT_EQ(classes.rows, 8);
    EXPECT_EQ(classes.added, 8);
    EXPECT_EQ(accounts.rows, 17);
    EXPECT_EQ(accounts.added, 17);
    EXPECT_EQ(accounts.replaced, 0);
    EXPECT_EQ(runtime().store().count(runtime().store().account_database()), 17);

    // Asked for in small letters and found as ALICE: the user-id is looked up whatever its letter
    // case, and the stored spelling comes back.
    auto alice = testing::stored_account(runtime(), "alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->user_id, "ALICE");
    EXPECT_EQ(alice->class_name, "PREMIUM");
    EXPECT_EQ(alice->days_left, 5);
    EXPECT_EQ(alice->credits, 200);
    auto kestrel = testing::stored_account(runtime(), "KESTREL");
    ASSERT_TRUE(kestrel);
    EXPECT_EQ(kestrel->real_name, "Thorne, Kestrel");
    EXPECT_EQ(kestrel->class_name, "WEEKENDWARRIORS");
    EXPECT_EQ(testing::stored_account(runtime(), "EUNICE")->credits, -150);
    EXPECT_EQ(testing::stored_account(runtime(), "HORACE")->keys, "NOWARN");
    EXPECT_TRUE(testing::stored_account(runtime(), "THE.MIDNIGHT.MODEM.MARAUDER93"));

    auto premium = testing::stored_class(runtime(), "PREMIUM");
    ASSERT_TRUE(premium);
    EXPECT_EQ(premium->class_days, 30);
    EXPECT_FALSE(premium->credit_bit);
    EXPECT_EQ(premium->call_limit, 120);
    EXPECT_EQ(premium->day_limit, 240);
    EXPECT_TRUE(testing::stored_class(runtime(), "PAYASYOUGO")->credit_bit);
    // -1 stands for a class without a day limit; the test of the generated mix counts such classes
    // as unlimited.
    EXPECT_EQ(testing::stored_class(runtime(), "LIFETIME")->class_days, -1);
    EXPECT_THAT(testing::stored_class(runtime(), "SYSOP")->keys, HasSubstr("NOWARN"));
}

struct BadRow {
    std::string row;  // may span lines
    // Empty for a good row placed among the bad: it adds no problem but takes up its line in the
    // file.
    std::vector<std::string> why;
};

// Writes header, good_row (line 2) and the bad rows after it; gives the problems expected of
// them, each with the line its row begins on.
std::pair<std::string, std::vector<std::string>> file_with(const std::string& name,
                                                           const std::string& header,
                                                           const std::string& good_row,
                                                           const std::vector<BadRow>& rows) {
    std::string text = header + good_row + "\n";
    std::vector<std::string> expected;
    size_t line = 3;
    for (const auto& bad : rows) {
        // A row with several faults gives several problems with the same line number, in the order
        // listed; the tests compare that order too.
        for (const auto& why : bad.why)
            expected.push_back(name + " line " + std::to_string(line) + ": " + why);
        text += bad.row + "\n";
        line += 1 + static_cast<size_t>(std::count(bad.row.begin(), bad.row.end(), '\n'));
    }
    return {text, expected};
}

TEST_F(BbsImport, ReportsEveryBadAccountRowAndStoresNothing) {
    // Supplies PREMIUM, without which the good rows would be refused too, and a stored ALICE for
    // the file to leave alone.
    import_demo();
    // One more than the 119 characters allowed. The problem quotes only the first 60 and then
    // "...", so a long field does not flood the message.
    const std::string keys_120(120, 'K');
    const std::vector<BadRow> rows = {
        {",No Id,PREMIUM,5,200,,0", {"user-id is empty"}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123,Long,PREMIUM,5,200,,0",
         {"user-id \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\" is 30 characters; at most 29"}},
        {"BEL\aL,Bell,PREMIUM,5,200,,0", {"user-id \"BEL\\x07L\" holds a control character"}},
        {"BOB,\"Two\nLines\",PREMIUM,5,200,,0",
         {"real name \"Two\\x0aLines\" holds a control character"}},
        {"CAROL,ABCDEFGHIJKLMNOPQRSTUVWXYZabcd,PREMIUM,5,200,,0",
         {"real name \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\" is 30 characters; at most 29"}},
        {"DAN,Dan,GOLDANDPLATINUM1,5,200,,0",
         {"class \"GOLDANDPLATINUM1\" is 16 characters; at most 15"}},
        {"EVE,Eve,../PREMIUM,5,200,,0", {"class \"../PREMIUM\" holds a path separator (/ or \\)"}},
        {"FAY,Fay,GOLD,5,200,,0", {"class \"GOLD\" is not in the class database"}},
        {"GUS,Gus,,5,200,,0", {"class is empty"}},
        {"HAL,Hal,PREMIUM,65536,200,,0", {"days_left 65536 is out of range (0 to 65535)"}},
        {"IDA,Ida,PREMIUM,-1,200,,0", {"days_left -1 is out of range (0 to 65535)"}},
        {"JOE,Joe,PREMIUM,five,200,,0", {"days_left \"five\" is not a whole number"}},
        {"KAY,Kay,PREMIUM,5,2147483648,,0",
         {"credits 2147483648 is out of range (-2147483648 to 2147483647)"}},
        {"LEO,Leo,PREMIUM,5,,,0", {"credits \"\" is not a whole number"}},
        {"MAY,May,PREMIUM,5,200," + keys_120 + ",0",
         {"keys \"" + std::string(60, 'K') + "...\" is 120 characters; at most 119"}},
        {"NED,Ned,PREMIUM,5,200,,-1", {"time_today -1 is out of range (0 to 2147483647)"}},
        {"OLA,Ola,PREMIUM,5,200,,1.5", {"time_today \"1.5\" is not a whole number"}},
        {"PIA,Pia,PREMIUM,5,200,",
         {"6 fields; expected 7 (user_id,real_name,class,days_left,credits,keys,time_today)"}},
        {"junk",
         {"1 field; expected 7 (user_id,real_name,class,days_left,credits,keys,"
          "time_today)"}},
        {"alice,Again,PREMIUM,5,200,,0", {"user-id \"alice\" is given twice (first on line 2)"}},
        {"QUE,Que,GOLD,x,200,,0",
         {"class \"GOLD\" is not in the class database", "days_left \"x\" is not a whole number"}},
        // Good rows among the bad are not stored either.
        {"\" RAY\",Ray,premium,5,200,,0", {}},
    };
    // The good row would set ALICE to 1 day and 1 credit, unlike the demo's 5 and 200, so storing
    // it would show. It is also the first use that the later "alice" row repeats in another letter
    // case.
    auto [text, expected] =
        file_with("bad.csv", account_header, "ALICE,Alice Marwood,PREMIUM,1,1,,0", rows);
    fs::path file = csv("bad.csv", text);
    // Both forms are kept: the bytes of the file show a write that leaves the export the same, and
    // the export shows what the runtime itself sees.
    std::string stored_before = testing::read_text(bbs() / "accounts.dat");
    std::string export_before = accounts_csv();

    EXPECT_THAT(problems_of([&] { import_accounts(runtime(), file); }), ElementsAreArray(expected));

    EXPECT_EQ(accounts_csv(), export_before);
    EXPECT_EQ(testing::stored_account(runtime(), "ALICE")->days_left, 5);
    EXPECT_EQ(testing::read_text(bbs() / "accounts.dat"), stored_before);
}

TEST_F(BbsImport, ReportsEveryBadClassRow) {
    // Starts without any classes, since class rows depend on nothing stored. Most rows step just
    // past a limit: 16 characters where 15 fit, 256 where 255 fit, -2 where -1 is the least.
    const std::vector<BadRow> rows = {
        {",30,0,-1,-1,", {"class name is empty"}},
        {"ABCDEFGHIJKLMNOP,30,0,-1,-1,",
         {"class name \"ABCDEFGHIJKLMNOP\" is 16 characters; at most 15"}},
        {"A\\B,30,0,-1,-1,", {"class name \"A\\\\B\" holds a path separator (/ or \\)"}},
        {"TAB\tBED,30,0,-1,-1,", {"class name \"TAB\\x09BED\" holds a control character"}},
        {"HUGE,40000,0,-1,-1,", {"class_days 40000 is out of range (-32768 to 32767)"}},
        {"BIT,30,2,-1,-1,", {"credit_bit \"2\" must be 0 or 1"}},
        {"CALL,30,0,-2,-1,", {"call_limit -2 is out of range (-1 to 32767)"}},
        {"DAY,30,0,-1,x,", {"day_limit \"x\" is not a whole number"}},
        {"KEYS,30,0,-1,-1," + std::string(256, 'k'),
         {"keys \"" + std::string(60, 'k') + "...\" is 256 characters; at most 255"}},
        {"premium,30,0,-1,-1,", {"class name \"premium\" is given twice (first on line 2)"}},
        {"SHORT,30,0,-1,-1",
         {"5 fields; expected 6 (name,class_days,credit_bit,call_limit,"
          "day_limit,keys)"}},
    };
    auto [text, expected] = file_with("classes.csv", class_header, "PREMIUM,30,0,120,240,", rows);
    fs::path file = csv("classes.csv", text);

    EXPECT_THAT(problems_of([&] { import_classes(runtime(), file); }), ElementsAreArray(expected));
    // Looked for before class_database() is asked for below, so that a file found here can only
    // come from the refused import.
    EXPECT_FALSE(fs::exists(bbs() / "bbsclas.dat")) << "a refused import made a class database";
    EXPECT_EQ(runtime().store().count(runtime().store().class_database()), 0);
}

// A problem quotes the text as the terminal may show it: C1 controls escaped, raw or in UTF-8
// (CSI, U+009B, would start an escape sequence), other UTF-8 kept, and a quote or backslash in
// the text told from the message's own.
TEST_F(BbsImport, AProblemQuotesTheTextSafeForTheTerminal) {
    import_demo();
    // The literals are broken after \x9b because a hex escape in C++ takes every hex digit that
    // follows: "\x9b2J" would be read as \x9b2, too large for a char. "\xa9NIAL" needs no break,
    // as N is not a hex digit.
    const std::vector<BadRow> rows = {
        {"ANN,Ann,GOLD\x9b"
         "2J,5,200,,0",
         {"class \"GOLD\\x9b2J\" is not in the class database"}},
        {"BEA,Bea,GOLD\xc2\x9b"
         "2J,5,200,,0",
         {"class \"GOLD\\xc2\\x9b2J\" is not in the class database"}},
        {"CID,Cid,G\xc3\xa9NIAL,5,200,,0",
         {"class \"G\xc3\xa9NIAL\" is not in the class database"}},
        {"DEB,Deb,\"SAY \"\"HI\"\"\",5,200,,0",
         {"class \"SAY \\\"HI\\\"\" is not in the class database"}},
        {"ELI,Eli,\\x1b,5,200,,0", {"class \"\\\\x1b\" holds a path separator (/ or \\)"}},
    };
    // DEB's doubled quotes are read as SAY "HI", and the problem then escapes each quote with a
    // backslash. ELI's class is four plain characters beginning with a backslash, so it is refused
    // as a path separator before the class database matters.
    auto [text, expected] =
        file_with("shown.csv", account_header, "ALICE,Alice Marwood,PREMIUM,1,1,,0", rows);
    fs::path file = csv("shown.csv", text);
    EXPECT_THAT(problems_of([&] { import_accounts(runtime(), file); }), ElementsAreArray(expected));
}

TEST_F(BbsImport, RefusesAWrongHeaderAnEmptyFileAndBrokenQuoting) {
    import_demo();
    // A file's whole text and the problems it must give. Faults of the whole file, such as having
    // no header, carry no line number; the others name the line.
    struct Case {
        std::string text;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"user,real_name,class,days_left,credits,keys,time_today\nALICE,A,PREMIUM,1,1,,0\n",
         {"f.csv line 1: the header is \"user,real_name,class,days_left,credits,keys,time_today\"; "
          "expected \"user_id,real_name,class,days_left,credits,keys,time_today\""}},
        {"user_id,real_name,class\n",
         {"f.csv line 1: the header is \"user_id,real_name,class\"; expected "
          "\"user_id,real_name,class,days_left,credits,keys,time_today\""}},
        {"",
         {"f.csv: the file is empty; expected the header "
          "\"user_id,real_name,class,days_left,credits,keys,time_today\""}},
        {"\n\n",
         {"f.csv: the file is empty; expected the header "
          "\"user_id,real_name,class,days_left,credits,keys,time_today\""}},
        // A bad row before malformed quoting is still reported; the read stops at the quoting.
        {account_header + "A,A,PREMIUM,1,1,,0\nB,B,GOLD,1,1,,0\nC,C,PREMIUM,1,1,,0\n"
                          "D,\"Unclosed,PREMIUM,1,1,,0\nE,E,GOLD,1,1,,0\n",
         {"f.csv line 3: class \"GOLD\" is not in the class database",
          "f.csv line 5: a quoted field is never closed (a \" is missing)"}},
        {account_header + "A,A\"a,PREMIUM,1,1,,0\n",
         {"f.csv line 2: a double quote is out of place (a field holding quotes must be quoted "
          "whole, with each quote inside doubled)"}},
    };
    // Taken once for the whole loop: no case may change the accounts, so one comparison after the
    // last is enough.
    std::string before = accounts_csv();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::path file = csv("f.csv", c.text);
        EXPECT_THAT(problems_of([&] { import_accounts(runtime(), file); }),
                    ElementsAreArray(c.problems));
    }
    EXPECT_EQ(accounts_csv(), before);

    // A header alone, in any letter case and with CR LF, is a file of no accounts.
    fs::path empty = csv("f.csv", "USER_ID,Real_Name,CLASS,days_left,credits,keys,time_today\r\n");
    // Zero rows is a success here, unlike the empty file above: what counts is that the header is
    // there.
    EXPECT_EQ(import_accounts(runtime(), empty).rows, 0);
    EXPECT_THROW(import_accounts(runtime(), bbs() / "absent.csv"), HostError);
}

TEST_F(BbsImport, AStoredUserIdIsReplacedWhateverItsLetterCase) {
    import_demo();
    // One row of each kind: alice is stored as ALICE and is replaced, ZED is added. The 17 demo
    // accounts therefore become 18, not 19.
    fs::path file = csv("renew.csv", account_header +
                                         "alice,Alice Marwood-Renewed,PREMIUM,30,900,CHAT,0\n"
                                         "ZED,Zed Quarrington,new,14,50,,0\n");
    ImportResult result = import_accounts(runtime(), file);
    EXPECT_EQ(result.rows, 2);
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(result.replaced, 1);
    EXPECT_EQ(runtime().store().count(runtime().store().account_database()), 18);

    auto alice = testing::stored_account(runtime(), "ALICE");
    ASSERT_TRUE(alice);
    // The replacement takes the file's spelling of the user-id too, though the key it matched was
    // written ALICE.
    EXPECT_EQ(alice->user_id, "alice");
    EXPECT_EQ(alice->real_name, "Alice Marwood-Renewed");
    EXPECT_EQ(alice->days_left, 30);
    EXPECT_EQ(alice->credits, 900);
    EXPECT_EQ(alice->keys, "CHAT");
    // An account the file does not name keeps its demo values: an import adds and replaces but
    // removes nothing.
    EXPECT_EQ(testing::stored_account(runtime(), "BERTRAM")->credits, 60);
    // The class as its class record spells it, so that PREMIUM.LOW-style files are found.
    EXPECT_EQ(testing::stored_account(runtime(), "ZED")->class_name, "NEW");
}

TEST_F(BbsImport, AccountsNeedTheirClassesFirst) {
    fs::path file = csv("accounts.csv", account_header + "ALICE,Alice Marwood,PREMIUM,5,200,,0\n");
    // One problem for the whole file, without a line number, instead of an unknown class for each
    // row; it quotes the command that puts it right, with this BBS's directory.
    EXPECT_THAT(problems_of([&] { import_accounts(runtime(), file); }),
                ElementsAre("accounts.csv: the board has no classes yet: import the classes first "
                            "(zantok classes import FILE --dir " +
                            bbs().string() + ")"));
    EXPECT_FALSE(fs::exists(bbs() / "bbsclas.dat")) << "asking made an empty class database";
    EXPECT_EQ(runtime().store().count(runtime().store().account_database()), 0);
}

TEST_F(BbsImport, AnImportOfAnExportChangesNothing) {
    import_demo();
    // Texts that need quoting, or that a careless writer would change.
    fs::path awkward = csv(
        "awkward.csv",
        account_header +
            "\"Comma, Inc\",\"Says \"\"hi\"\"\",PREMIUM,65535,-2147483648,\"  SPACED   KEYS \",0\n"
            "\" PADDED \",Back\\slash,NEW,0,2147483647,NOWARN,2147483647\n"
            "\xC3\x89MILE,\xC3\x89mile Ch\xE2\x80\x99teau,SUPERUSER,1,0,,59\n");
    // The three rows hold values at the ends of their ranges (65535 days, credits of -2147483648
    // and 2147483647) and texts with commas, quotes, a backslash, outer and doubled spaces and
    // UTF-8. A writer that trims or fails to quote would lose some of them.
    import_accounts(runtime(), awkward);
    fs::path awkward_classes =
        csv("awkward_classes.csv",
            class_header + "\"ODD, CLASS\",-32768,1,32767,-1,\" A  B \"\nX,32767,0,0,0,\n");
    import_classes(runtime(), awkward_classes);

    // The exports are the input of both round trips below; the raw records are what the first must
    // leave unchanged.
    std::string accounts = accounts_csv();
    std::string classes = classes_csv();
    std::vector<RecordBytes> account_records = records(runtime().store().account_database());
    std::vector<RecordBytes> class_records = records(runtime().store().class_database());

    // Into the same BBS: every row replaces itself.
    ImportResult again = import_accounts(runtime(), csv("accounts_export.csv", accounts));
    // The 17 demo accounts and the 3 awkward ones, each matched by its own key.
    EXPECT_EQ(again.replaced, 20);
    EXPECT_EQ(again.added, 0);
    import_classes(runtime(), csv("classes_export.csv", classes));
    EXPECT_EQ(records(runtime().store().account_database()), account_records);
    EXPECT_EQ(records(runtime().store().class_database()), class_records);

    // Into a fresh BBS: the same records and the same export.
    testing::TempDir fresh;
    // Opened after its directory is made, so it is also destroyed first. The classes go in before
    // the accounts here too, as the accounts' check needs them.
    auto copy = open_runtime(fresh.path());
    import_classes(*copy, csv("classes_export.csv", classes));
    import_accounts(*copy, csv("accounts_export.csv", accounts));
    std::ostringstream copied;
    export_accounts(*copy, copied);
    EXPECT_EQ(copied.str(), accounts);
    // Two equal exports could share the same loss, so some texts are also checked against what was
    // first written, down to their spaces.
    auto spaced = testing::stored_account(*copy, "Comma, Inc");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->real_name, "Says \"hi\"");
    EXPECT_EQ(spaced->keys, "  SPACED   KEYS ");
    EXPECT_EQ(testing::stored_account(*copy, " PADDED ")->real_name, "Back\\slash");
    EXPECT_EQ(testing::stored_class(*copy, "ODD, CLASS")->keys, " A  B ");
}

// A class re-imported in another letter case ("premium" for PREMIUM) takes its accounts along:
// every account's class stays spelt as its class record spells it, so the export says "premium",
// and an import of that export leaves accounts.dat as it was, to the byte. Accounts of other
// classes keep every byte, and a class file that is refused respells nothing.
TEST_F(BbsImport, AClassRespeltInAnotherCaseTakesItsAccountsAlong) {
    import_demo();
    const DatabaseHandle accounts = runtime().store().account_database();
    const std::vector<RecordBytes> before = records(accounts);
    const std::string premium_row = "premium,30,0,120,240,FILES UPLOAD CHAT\n";

    // The first row is good but the second has "x" for its days, so the file is refused as a
    // whole. The problems themselves are not compared; the helper fails the test if the import is
    // accepted.
    problems_of([&] {
        import_classes(runtime(), csv("bad.csv", class_header + premium_row + "GOLD,x,0,0,0,\n"));
    });
    EXPECT_EQ(records(accounts), before);

    import_classes(runtime(), csv("respelt.csv", class_header + premium_row));
    EXPECT_EQ(testing::stored_class(runtime(), "PREMIUM")->name, "premium");
    // The expected records are the old bytes with the class field alone rewritten, so a change to
    // another field or another account shows as a difference.
    std::vector<RecordBytes> respelt = before;
    for (RecordBytes& record : respelt)
        if (field_text(record.data(), account_layout::class_name) == "PREMIUM")
            put_field_text(record.data(), account_layout::class_name, "premium");
    // Without a PREMIUM account the expected records would equal the old ones, and the comparison
    // below would prove nothing about respelling.
    ASSERT_NE(respelt, before) << "the demo has no PREMIUM accounts";
    EXPECT_EQ(records(accounts), respelt);

    const std::string exported = accounts_csv();
    EXPECT_THAT(exported, HasSubstr("\nALICE,Alice Marwood,premium,5,200,,1800\n"));
    const std::string accounts_file = testing::read_text(bbs() / "accounts.dat");
    ImportResult again = import_accounts(runtime(), csv("accounts_export.csv", exported));
    // All 17 count as replaced though none differs from what is stored: the count tells which keys
    // were matched, not what was written.
    EXPECT_EQ(again.replaced, 17);
    // Compared inside EXPECT_TRUE so that a failure prints its message and not the two files'
    // bytes.
    EXPECT_TRUE(testing::read_text(bbs() / "accounts.dat") == accounts_file)
        << "the import of the export wrote accounts.dat";
    EXPECT_EQ(accounts_csv(), exported);

    // Classes already spelt as the file spells them must cause no writes, neither to their own
    // file nor to the accounts that follow them.
    const std::string classes_file = testing::read_text(bbs() / "bbsclas.dat");
    import_classes(runtime(), csv("classes_export.csv", classes_csv()));
    EXPECT_TRUE(testing::read_text(bbs() / "bbsclas.dat") == classes_file)
        << "the import of the class export wrote bbsclas.dat";
    EXPECT_TRUE(testing::read_text(bbs() / "accounts.dat") == accounts_file)
        << "the import of the class export wrote accounts.dat";
}

// A file in key order (as an export writes it) and one in no order are checked alike: a key
// given twice is named with the line it was first given on, however far apart the two are and
// whatever their letter case; a file in no order without a repeat is stored whole.
TEST_F(BbsImport, AKeyGivenTwiceIsFoundInAFileOfAnyOrder) {
    import_demo();
    // Begins with the comma after the user-id, so each id is simply put in front to make a row.
    const std::string row = ",Name,PREMIUM,5,200,,0\n";
    struct Case {
        std::vector<std::string> user_ids;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {{"ANN", "ann", "BOB"},
         {"twice.csv line 3: user-id \"ann\" is given twice (first on line 2)"}},
        {{"ANN", "BOB", "ZED", "bob"},
         {"twice.csv line 5: user-id \"bob\" is given twice (first on line 3)"}},
        {{"ZED", "ANN", "MAX", "zed", "Max"},
         {"twice.csv line 5: user-id \"zed\" is given twice (first on line 2)",
          "twice.csv line 6: user-id \"Max\" is given twice (first on line 4)"}},
    };
    const std::string stored_before = testing::read_text(bbs() / "accounts.dat");
    for (const Case& c : cases) {
        // Names the case by its first user-id in a failure, since the three run in one test.
        SCOPED_TRACE(c.user_ids.front() + " ...");
        std::string text = account_header;
        for (const std::string& user_id : c.user_ids) text += user_id + row;
        const fs::path file = csv("twice.csv", text);
        EXPECT_EQ(problems_of([&] { import_accounts(runtime(), file); }), c.problems);
        EXPECT_EQ(testing::read_text(bbs() / "accounts.dat"), stored_before);
    }

    // The same unsorted beginning without the repeats is accepted, which shows that it was the
    // repeat and not the order that was refused above.
    ImportResult stored = import_accounts(
        runtime(), csv("unordered.csv", account_header + "ZED" + row + "ANN" + row + "MAX" + row));
    EXPECT_EQ(stored.rows, 3);
    EXPECT_EQ(stored.added, 3);
    for (const char* user_id : {"ZED", "ANN", "MAX"})
        EXPECT_TRUE(testing::stored_account(runtime(), user_id)) << user_id;
}

// A class respelt takes along every account of it wherever it lies in the walk: the first, the
// last and runs of them, one after another, over many batches of the walk's writes, and no
// account of another class is written.
TEST_F(BbsImport, ARespeltClassReachesEveryOneOfItsAccounts) {
    import_classes(runtime(),
                   csv("classes.csv", class_header + "GOLD,30,0,-1,-1,\nTIN,30,0,-1,-1,\n"));
    std::string accounts = account_header;
    std::vector<std::string> gold;
    // The remainder by 7 makes the runs: 1 to 3 are GOLD, 4 to 6 TIN, 7 to 10 GOLD, 11 to 13 TIN,
    // and so on in runs of four and three.
    for (int number = 1; number <= 5000; ++number) {
        // Runs of GOLD accounts between TIN ones, GOLD first and last.
        const bool is_gold = number % 7 < 4 || number == 5000;
        // Appended piece by piece: GCC 12 in release builds takes "text" + string for an
        // overlapping copy.
        std::string user_id = "U";
        // Adding 10000 keeps each number at five digits, U10001 to U15000, so key order is also
        // the order of writing. The comparison with gold at the end relies on that.
        user_id += std::to_string(10000 + number);
        accounts += user_id + ",," + (is_gold ? "GOLD" : "TIN") + ",5,200,,0\n";
        if (is_gold)
            gold.push_back(user_id);
    }
    import_accounts(runtime(), csv("accounts.csv", accounts));
    const DatabaseHandle database = runtime().store().account_database();
    const std::vector<RecordBytes> before = records(database);

    // Names GOLD alone, in small letters. TIN is not in the file, so its accounts must keep their
    // bytes.
    import_classes(runtime(), csv("respelt.csv", class_header + "gold,30,0,-1,-1,\n"));
    std::vector<RecordBytes> expected = before;
    for (RecordBytes& record : expected)
        if (field_text(record.data(), account_layout::class_name) == "GOLD")
            put_field_text(record.data(), account_layout::class_name, "gold");
    EXPECT_EQ(records(database), expected);
    // A second check that does not rest on what was stored before: the user-ids now in "gold" are
    // compared with those noted while the file was written.
    std::vector<std::string> respelt;
    for (const RecordBytes& record : records(database))
        if (field_text(record.data(), account_layout::class_name) == "gold")
            respelt.push_back(field_text(record.data(), account_layout::user_id));
    EXPECT_EQ(respelt, gold);
}

// An account stored with its class in another spelling than the class record's (by a BBS laid
// out before imports kept them alike) is exported as the record spells it, which is what an
// import of the export stores: from then on export and import agree.
TEST_F(BbsImport, AnAccountIsExportedWithItsClassAsTheClassRecordSpellsIt) {
    import_demo();
    // Put straight into the store, since an import would have changed "premium" to the class
    // record's PREMIUM. The fields not named take their defaults, seen in the export as an empty
    // name and zeros.
    testing::put_account(runtime(), {.user_id = "ZOE", .class_name = "premium", .days_left = 9});
    const std::string exported = accounts_csv();
    EXPECT_THAT(exported, HasSubstr("\nZOE,,PREMIUM,9,0,,0\n"));
    import_accounts(runtime(), csv("accounts_export.csv", exported));
    EXPECT_EQ(testing::stored_account(runtime(), "ZOE")->class_name, "PREMIUM");
    // The import has changed the stored spelling but not the export, which already showed the
    // class record's.
    EXPECT_EQ(accounts_csv(), exported);
}

TEST_F(BbsImport, ExportsInKeyOrderWithTheHeaderFirst) {
    import_demo();
    // The header is read as a line like the others, so its first field, "name", must lead the
    // list; the classes follow in key order.
    std::istringstream lines(classes_csv());
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(',')));
    EXPECT_THAT(names, ElementsAre("name", "LIFETIME", "NEW", "PAYASYOUGO", "PREMIUM", "REGULAR",
                                   "SUPERUSER", "SYSOP", "WEEKENDWARRIORS"));
    EXPECT_THAT(accounts_csv(), ::testing::StartsWith(account_header + "ALICE,Alice Marwood,"));
}

// Starts with the demo classes and no accounts: generation needs classes to spread its accounts
// over, and the tests read back everything stored.
class GeneratedAccounts : public BbsImport {
  protected:
    GeneratedAccounts() { import_classes(runtime(), demo_dir / "classes.csv"); }
};

TEST_F(GeneratedAccounts, TheSameSeedGivesTheSameAccounts) {
    generate_accounts(runtime(), 300, 42);
    std::string first = accounts_csv();

    // The second BBS has its own directory and the same classes, so equal exports mean that the
    // accounts follow from the count, the seed and the classes, not from where or when they were
    // made.
    testing::TempDir other;
    auto again = open_runtime(other.path());
    import_classes(*again, demo_dir / "classes.csv");
    generate_accounts(*again, 300, 42);
    std::ostringstream second;
    export_accounts(*again, second);
    EXPECT_EQ(second.str(), first);

    testing::TempDir third;
    auto reseeded = open_runtime(third.path());
    import_classes(*reseeded, demo_dir / "classes.csv");
    // Only the seed differs. Without this run a generator that ignored its seed would pass the
    // test.
    generate_accounts(*reseeded, 300, 43);
    std::ostringstream different;
    export_accounts(*reseeded, different);
    EXPECT_NE(different.str(), first);
}

TEST_F(GeneratedAccounts, SpreadsARealisticMixOverTheClasses) {
    constexpr int64_t count = 4000;
    // The counts it returns are checked below against tallies made afresh from the stored
    // accounts. With the seed fixed, the shares tested at the end do not vary from run to run.
    GeneratedMix mix = generate_accounts(runtime(), count, 1);
    EXPECT_EQ(mix.accounts, count);
    EXPECT_EQ(mix.first_user_id, "USER0000001");
    // USER and the number in seven digits: account 4000 is USER0004000.
    EXPECT_EQ(mix.last_user_id, "USER0004000");

    std::map<std::string, ClassFields> classes;
    for (auto& bbs_class : stored_classes(runtime())) classes[bbs_class.name] = bbs_class;
    std::map<std::string, int64_t> per_class;
    int64_t own_key = 0, credit_bit = 0, unlimited = 0, exempting = 0, negative = 0;
    std::vector<AccountFields> accounts = stored_accounts(runtime());
    ASSERT_EQ(accounts.size(), static_cast<size_t>(count));
    for (const auto& account : accounts) {
        ASSERT_TRUE(classes.contains(account.class_name)) << account.class_name;
        // The assertion above comes first because operator[] would add an empty class under an
        // unknown name, and the later count of classes would then be wrong.
        const ClassFields& bbs_class = classes[account.class_name];
        ++per_class[account.class_name];
        // The spaces around the keys and around NOWARN make it match as a whole word at either end
        // of the list too; a longer key that merely contains it does not count.
        own_key += (" " + account.keys + " ").find(" NOWARN ") != std::string::npos;
        credit_bit += bbs_class.credit_bit;
        unlimited += bbs_class.class_days == -1;
        exempting += bbs_class.keys.find("NOWARN") != std::string::npos;
        negative += account.credits < 0;
        // 29 is the longest real name an import accepts, so a generated account can be exported
        // and imported again.
        EXPECT_LE(account.real_name.size(), 29u);
    }
    EXPECT_EQ(mix.exempt_own_key, own_key);
    EXPECT_EQ(mix.in_credit_bit_class, credit_bit);
    EXPECT_EQ(mix.in_unlimited_class, unlimited);
    EXPECT_EQ(mix.in_exempting_class, exempting);
    EXPECT_EQ(mix.negative_credits, negative);
    EXPECT_EQ(per_class.size(), classes.size()) << "every class has members";

    // About one in eight due; a few exempt by their own key; some in each special kind of class.
    EXPECT_GT(mix.due, count * 9 / 100);
    // With 4000 accounts the bounds are: more than 360 and fewer than 640 due, more than 40 and
    // fewer than 200 with their own key, and more than 80 each in credit-bit and unlimited
    // classes.
    EXPECT_LT(mix.due, count * 16 / 100);
    EXPECT_GT(own_key, count / 100);
    EXPECT_LT(own_key, count * 5 / 100);
    EXPECT_GT(credit_bit, count / 50);
    EXPECT_GT(unlimited, count / 50);
    EXPECT_GT(negative, 0);
}

TEST_F(BbsImport, GenerationNeedsClassesAndABoundedCount) {
    // Asked before the classes are imported: the count is fine, so the refusal is for the lack of
    // classes. The next two calls have classes and fail by their count, one below the least and
    // one above the most.
    EXPECT_THROW(generate_accounts(runtime(), 10, 1), HostError);
    import_classes(runtime(), demo_dir / "classes.csv");
    EXPECT_THROW(generate_accounts(runtime(), -1, 1), HostError);
    EXPECT_THROW(generate_accounts(runtime(), max_generated_accounts + 1, 1), HostError);
    // Zero is the least count accepted and gives an empty mix, not an error.
    EXPECT_EQ(generate_accounts(runtime(), 0, 1).accounts, 0);
    // Covers the refused calls as well: none of them stored an account before it threw.
    EXPECT_EQ(runtime().store().count(runtime().store().account_database()), 0);
}

}  // namespace
}  // namespace zantok
