// Every refusal of the importers beside the case just short of it that must be taken: each field
// at its widest and one past, each number at its bounds and one past, a key given twice and keys
// that only look alike, the hints of a board without the classes, the problems kept and counted,
// a class still in use. Each case runs on a file in key order and on one out of key order, whose
// rows take another way into the keyed files; a refused file leaves the board byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "sysop/bbs_export.h"
#include "sysop/bbs_import.h"
#include "sysop/import_rows.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string account_header = "user_id,real_name,class,days_left,credits,keys,time_today\n";
const std::string class_header = "name,class_days,credit_bit,call_limit,day_limit,keys\n";
// Sorts after every key of the cases: written after the case row, the file is in key order;
// before it, out of key order.
const std::string account_filler = "ZZZZ,Filler,PREMIUM,1,1,,0";
// Like the account filler, this row must be one the importer takes: the tests expect exactly one
// problem from a bad row, and count the filler among the rows of an import that is taken.
const std::string class_filler = "ZZZZ,30,0,-1,-1,";

enum class Order { in_key_order, out_of_key_order };

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name to be different, so the two orders are spelled out as words here.
std::string order_name(const ::testing::TestParamInfo<Order>& info) {
    return info.param == Order::in_key_order ? "InKeyOrder" : "OutOfKeyOrder";
}

// The names of the files that differ between two snapshots of a directory, parted by spaces.
std::string changed_files(const std::map<std::string, std::string>& before,
                          const std::map<std::string, std::string>& after) {
    // Stays empty when the two snapshots are equal, which is what refused() checks for. With
    // before {a:1, b:2, d:5} and after {a:1, b:3, c:4} the result is "b c d (removed)".
    std::string names;
    // Going through the later snapshot finds files that are new and files whose bytes changed; a
    // file that has gone is not in it, so the second loop has to go through the earlier one.
    for (const auto& [name, bytes] : after)
        if (auto was = before.find(name); was == before.end() || was->second != bytes)
            names += (names.empty() ? "" : " ") + name;
    for (const auto& [name, bytes] : before)
        if (!after.contains(name))
            names += (names.empty() ? "" : " ") + name + " (removed)";
    return names;
}

// A board in a directory of its own, with the order of the file's rows as the parameter.
// GoogleTest makes a new fixture for each test and each order, so no test sees another's rows;
// within one test the board is kept, and rows taken by earlier cases are still there for later
// ones.
class ImportBoard : public ::testing::TestWithParam<Order> {
  protected:
    // The runtime is made in the body because its options need the path of bbs_, which is a
    // constructed member by then.
    ImportBoard() {
        RuntimeOptions options;
        options.directory = bbs_.path();
        runtime_ = std::make_unique<Runtime>(options);
    }

    Runtime& runtime() { return *runtime_; }
    const fs::path& bbs() const { return bbs_.path(); }

    // The classes every account case may name, and one account.
    void lay_out_board() {
        // The classes go in before the account, since an account row that names a class not stored
        // is refused. PREMIUM serves most cases, the name of 15 characters is the widest that is
        // taken, and A.B shows that a dot is allowed.
        import_classes(runtime(), csv("classes.csv", class_header + "PREMIUM,30,0,-1,-1,\n"
                                                                    "ABCDEFGHIJKLMNO,30,0,-1,-1,\n"
                                                                    "A.B,30,0,-1,-1,\n"));
        // ALICE keeps PREMIUM in use, which the replacement test relies on: its refusal counts
        // exactly 1 account in that class.
        import_accounts(runtime(),
                        csv("accounts.csv", account_header + "ALICE,Alice,PREMIUM,5,1,,0\n"));
    }

    // The file is written outside the board's directory, so that writing it cannot show up as a
    // change between the snapshots refused() compares. The problems quote the bare file name, so
    // name must match what the test expects.
    fs::path csv(const std::string& name, const std::string& text) {
        fs::path file = files_.path() / name;
        testing::write_text(file, text);
        return file;
    }

    // The header, then rows with filler after them (in key order) or before them; the line the
    // first of rows is on.
    std::pair<std::string, size_t> with_filler(const std::string& header,
                                               const std::vector<std::string>& rows,
                                               const std::string& filler) const {
        // The order of the rows themselves is the caller's: they have to be given in ascending key
        // order, or the file is out of key order in both runs.
        std::string text = header;
        if (GetParam() == Order::out_of_key_order)
            text += filler + "\n";
        for (const std::string& row : rows) text += row + "\n";
        if (GetParam() == Order::in_key_order)
            text += filler + "\n";
        return {text, GetParam() == Order::in_key_order ? 2 : 3};
    }

    // Reads the board back through the same runtime that did the import, as CSV text with the
    // header first.
    std::string exported_accounts() {
        std::ostringstream out;
        export_accounts(runtime(), out);
        return out.str();
    }
    std::string exported_classes() {
        std::ostringstream out;
        export_classes(runtime(), out);
        return out.str();
    }

    // The problems of an import that must be refused, and that it left the board as it was.
    template <typename Import>
    ImportRejected refused(const Import& import) {
        // Taken before import() runs, and with the CSV file already written elsewhere, so any
        // difference found later comes from the import.
        const auto before = testing::directory_snapshot(bbs());
        try {
            import();
        } catch (const ImportRejected& rejected) {
            // As the command leaves it: a refusal met inside the batch (a class in use) rolls
            // the batch back, and the transaction around it, with its journal, ends when the
            // command's store goes.
            runtime().store().rollback();
            // The check has to come after the rollback, or the journal of the open transaction
            // could count as a change. EXPECT rather than ASSERT, because a fatal assertion needs
            // a function that returns void and this one has a result to give back.
            EXPECT_EQ(changed_files(before, testing::directory_snapshot(bbs())), "")
                << "a refused import changed the board";
            return rejected;
        }
        // ADD_FAILURE does not leave the function, so something must still be returned. The empty
        // list of problems then fails the caller's ElementsAre as well, and the loop goes on to
        // its next case.
        ADD_FAILURE() << "the import was taken";
        return ImportRejected("nothing", {});
    }

  private:
    // Members are destroyed in reverse order: runtime_ is declared last so that it goes first,
    // while the directory it works in still exists. Moving it above the directories would turn
    // that round.
    testing::TempDir bbs_;
    testing::TempDir files_;
    std::unique_ptr<Runtime> runtime_;
};

// One row and what becomes of it: refused with problem (why alone, the file and line added by the
// test), or taken and exported as exported (the row itself when empty).
struct RowCase {
    // Only shown in the trace of a failure; it takes no part in the import.
    std::string name;
    // Without a line end, which with_filler adds. It is also compared as it stands with a line of
    // the export, so a row that is taken must be written the way the exporter writes it, or
    // exported must be filled in.
    std::string row;
    std::string problem;  // empty: the row is taken
    // The default lets most cases stop after problem. It is needed where the board stores
    // something other than what was given: the class "premium" comes back as "PREMIUM", the
    // spelling of the stored class.
    std::string exported = "";
};

// The character comes first here but the count comes first in std::string's constructor. Both
// convert to each other silently, so a swapped pair would compile and give a string of the wrong
// length and content.
std::string repeated(char c, size_t count) {
    return std::string(count, c);
}

const std::vector<RowCase>& account_cases() {
    // Bounds come in pairs: a user-id of 29 characters is taken and one of 30 refused, byte 0x1f
    // refused and the space 0x20 taken, the tilde 0x7e taken and 0x7f refused. The literal with
    // \x1f is split before D because D is a hex digit and would be read as part of the escape.
    // Problems show a control byte as \x1f and a backslash doubled, and cut a long value to its
    // first 60 characters and "...", while the length they state is the full one.
    static const std::vector<RowCase> cases = {
        {"user-id empty", ",Case,PREMIUM,5,200,,0", "user-id is empty"},
        {"user-id of one character", "C,Case,PREMIUM,5,200,,0", ""},
        {"user-id at its widest", repeated('U', 29) + ",Case,PREMIUM,5,200,,0", ""},
        {"user-id one past its widest", repeated('U', 30) + ",Case,PREMIUM,5,200,,0",
         "user-id \"" + repeated('U', 30) + "\" is 30 characters; at most 29"},
        {"user-id with the last control character",
         "C\x1f"
         "D,Case,PREMIUM,5,200,,0",
         "user-id \"C\\x1fD\" holds a control character"},
        {"user-id with a space, the first that is not one", "C D,Case,PREMIUM,5,200,,0", ""},
        {"user-id with DEL", "C\x7f,Case,PREMIUM,5,200,,0",
         "user-id \"C\\x7f\" holds a control character"},
        {"user-id with a tilde, the byte before DEL", "C~,Case,PREMIUM,5,200,,0", ""},
        {"real name empty", "CASE,,PREMIUM,5,200,,0", ""},
        {"real name at its widest", "CASE," + repeated('n', 29) + ",PREMIUM,5,200,,0", ""},
        {"real name one past its widest", "CASE," + repeated('n', 30) + ",PREMIUM,5,200,,0",
         "real name \"" + repeated('n', 30) + "\" is 30 characters; at most 29"},
        {"class empty", "CASE,Case,,5,200,,0", "class is empty"},
        {"class at its widest", "CASE,Case,ABCDEFGHIJKLMNO,5,200,,0", ""},
        {"class one past its widest", "CASE,Case,ABCDEFGHIJKLMNOP,5,200,,0",
         "class \"ABCDEFGHIJKLMNOP\" is 16 characters; at most 15"},
        {"class in another letter case", "CASE,Case,premium,5,200,,0", "",
         "CASE,Case,PREMIUM,5,200,,0"},
        {"class not stored", "CASE,Case,PREMIU,5,200,,0",
         "class \"PREMIU\" is not in the class database"},
        {"class with a dot", "CASE,Case,A.B,5,200,,0", ""},
        {"class with a slash", "CASE,Case,A/B,5,200,,0",
         "class \"A/B\" holds a path separator (/ or \\)"},
        {"class with a backslash", "CASE,Case,A\\B,5,200,,0",
         "class \"A\\\\B\" holds a path separator (/ or \\)"},
        {"days_left at 0", "CASE,Case,PREMIUM,0,200,,0", ""},
        {"days_left below 0", "CASE,Case,PREMIUM,-1,200,,0",
         "days_left -1 is out of range (0 to 65535)"},
        {"days_left at its most", "CASE,Case,PREMIUM,65535,200,,0", ""},
        {"days_left past its most", "CASE,Case,PREMIUM,65536,200,,0",
         "days_left 65536 is out of range (0 to 65535)"},
        {"days_left not a number", "CASE,Case,PREMIUM,+5,200,,0",
         "days_left \"+5\" is not a whole number"},
        {"credits at their least", "CASE,Case,PREMIUM,5,-2147483648,,0", ""},
        {"credits below their least", "CASE,Case,PREMIUM,5,-2147483649,,0",
         "credits -2147483649 is out of range (-2147483648 to 2147483647)"},
        {"credits at their most", "CASE,Case,PREMIUM,5,2147483647,,0", ""},
        {"credits past their most", "CASE,Case,PREMIUM,5,2147483648,,0",
         "credits 2147483648 is out of range (-2147483648 to 2147483647)"},
        {"keys empty", "CASE,Case,PREMIUM,5,200,,0", ""},
        {"keys at their widest", "CASE,Case,PREMIUM,5,200," + repeated('K', 119) + ",0", ""},
        {"keys one past their widest", "CASE,Case,PREMIUM,5,200," + repeated('K', 120) + ",0",
         "keys \"" + repeated('K', 60) + "...\" is 120 characters; at most 119"},
        {"time_today at 0", "CASE,Case,PREMIUM,5,200,,0", ""},
        {"time_today below 0", "CASE,Case,PREMIUM,5,200,,-1",
         "time_today -1 is out of range (0 to 2147483647)"},
        {"time_today at its most", "CASE,Case,PREMIUM,5,200,,2147483647", ""},
        {"time_today past its most", "CASE,Case,PREMIUM,5,200,,2147483648",
         "time_today 2147483648 is out of range (0 to 2147483647)"},
        {"a field short", "CASE,Case,PREMIUM,5,200,",
         "6 fields; expected 7 (user_id,real_name,class,days_left,credits,keys,time_today)"},
        {"a field over", "CASE,Case,PREMIUM,5,200,,0,",
         "8 fields; expected 7 (user_id,real_name,class,days_left,credits,keys,time_today)"},
    };
    return cases;
}

const std::vector<RowCase>& class_cases() {
    // Names and numbers are tried as in the account cases, with bounds of their own: names up to
    // 15 characters, class_days from -32768 to 32767, both limits from -1 to 32767, keys up to 255
    // characters. credit_bit is judged by its text, not its value, so "01" is refused although it
    // equals 1. The row that is a field short lacks the last comma: empty keys still need it, to
    // make the sixth field.
    static const std::vector<RowCase> cases = {
        {"name empty", ",30,0,-1,-1,", "class name is empty"},
        {"name of one character", "C,30,0,-1,-1,", ""},
        {"name at its widest", "ABCDEFGHIJKLMNO,30,0,-1,-1,", ""},
        {"name one past its widest", "ABCDEFGHIJKLMNOP,30,0,-1,-1,",
         "class name \"ABCDEFGHIJKLMNOP\" is 16 characters; at most 15"},
        {"name with a dot", "A.B,30,0,-1,-1,", ""},
        {"name with a slash", "A/B,30,0,-1,-1,",
         "class name \"A/B\" holds a path separator (/ or \\)"},
        {"name with the last control character", "C\x1f,30,0,-1,-1,",
         "class name \"C\\x1f\" holds a control character"},
        {"name with a space", "C D,30,0,-1,-1,", ""},
        {"class_days at their least", "CASE,-32768,0,-1,-1,", ""},
        {"class_days below their least", "CASE,-32769,0,-1,-1,",
         "class_days -32769 is out of range (-32768 to 32767)"},
        {"class_days at their most", "CASE,32767,0,-1,-1,", ""},
        {"class_days past their most", "CASE,32768,0,-1,-1,",
         "class_days 32768 is out of range (-32768 to 32767)"},
        {"credit_bit 0", "CASE,30,0,-1,-1,", ""},
        {"credit_bit 1", "CASE,30,1,-1,-1,", ""},
        {"credit_bit 2", "CASE,30,2,-1,-1,", "credit_bit \"2\" must be 0 or 1"},
        {"credit_bit 01", "CASE,30,01,-1,-1,", "credit_bit \"01\" must be 0 or 1"},
        {"call_limit at its least", "CASE,30,0,-1,-1,", ""},
        {"call_limit below its least", "CASE,30,0,-2,-1,",
         "call_limit -2 is out of range (-1 to 32767)"},
        {"call_limit at its most", "CASE,30,0,32767,-1,", ""},
        {"call_limit past its most", "CASE,30,0,32768,-1,",
         "call_limit 32768 is out of range (-1 to 32767)"},
        {"day_limit at its least", "CASE,30,0,-1,-1,", ""},
        {"day_limit below its least", "CASE,30,0,-1,-2,",
         "day_limit -2 is out of range (-1 to 32767)"},
        {"day_limit at its most", "CASE,30,0,-1,32767,", ""},
        {"day_limit past its most", "CASE,30,0,-1,32768,",
         "day_limit 32768 is out of range (-1 to 32767)"},
        {"keys at their widest", "CASE,30,0,-1,-1," + repeated('k', 255), ""},
        {"keys one past their widest", "CASE,30,0,-1,-1," + repeated('k', 256),
         "keys \"" + repeated('k', 60) + "...\" is 256 characters; at most 255"},
        {"a field short", "CASE,30,0,-1,-1",
         "5 fields; expected 6 (name,class_days,credit_bit,call_limit,day_limit,keys)"},
    };
    return cases;
}

// Each exported line of the board's CSV, header first.
std::vector<std::string> lines_of(const std::string& text) {
    // getline drops the line ends, and a newline at the end of the text adds no empty line:
    // "a\nb\n" gives {"a", "b"}.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using AccountRows = ImportBoard;

// Runs every case against the one board. A refused case is measured against a snapshot taken just
// before it, so the rows left by earlier cases do not disturb it; a taken case may find its key,
// often CASE, stored already and must still be taken.
TEST_P(AccountRows, EachRefusalAndTheCaseJustShortOfIt) {
    lay_out_board();
    for (const RowCase& row_case : account_cases()) {
        SCOPED_TRACE(row_case.name);
        auto [text, line] = with_filler(account_header, {row_case.row}, account_filler);
        const fs::path file = csv("cases.csv", text);
        if (!row_case.problem.empty()) {
            const ImportRejected rejected = refused([&] { import_accounts(runtime(), file); });
            // ElementsAre allows exactly one problem, so this also shows that the filler is not
            // complained of and that a bad field is reported once. The line is 2 in key order and
            // 3 out of it.
            EXPECT_THAT(rejected.problems(), ElementsAre("cases.csv line " + std::to_string(line) +
                                                         ": " + row_case.problem));
            continue;
        }
        const ImportResult result = import_accounts(runtime(), file);
        // The case row and the filler. The filler has been stored since the first case that was
        // taken, so rows counts the rows of the file, not only those new to the board.
        EXPECT_EQ(result.rows, 2);
        const std::string exported = row_case.exported.empty() ? row_case.row : row_case.exported;
        // Contains, not an exact list, since the export also holds ALICE, the filler and the rows
        // of earlier cases.
        EXPECT_THAT(lines_of(exported_accounts()), ::testing::Contains(exported));
    }
}

using ClassRows = ImportBoard;

// Works as the account test does, but on a board where ALICE is in PREMIUM while no file of the
// cases has a row for PREMIUM.
TEST_P(ClassRows, EachRefusalAndTheCaseJustShortOfIt) {
    lay_out_board();
    for (const RowCase& row_case : class_cases()) {
        SCOPED_TRACE(row_case.name);
        auto [text, line] = with_filler(class_header, {row_case.row}, class_filler);
        const fs::path file = csv("cases.csv", text);
        if (!row_case.problem.empty()) {
            const ImportRejected rejected = refused([&] { import_classes(runtime(), file); });
            EXPECT_THAT(rejected.problems(), ElementsAre("cases.csv line " + std::to_string(line) +
                                                         ": " + row_case.problem));
            continue;
        }
        // Called without a mode, the import leaves classes the file does not name where they are.
        // That is why these files are taken although they leave out PREMIUM, which a replacing
        // import would refuse.
        const ImportResult result = import_classes(runtime(), file);
        EXPECT_EQ(result.rows, 2);
        EXPECT_THAT(lines_of(exported_classes()), ::testing::Contains(row_case.row));
    }
}

// Two rows whose keys are the same to the keyed files, letter case aside, are refused; keys
// that differ only where a letter's case would, but in bytes that are not letters, are two keys.
struct KeyPair {
    std::string name;
    // In the order they stand in the file. The second is the one a refusal names, in its own
    // spelling.
    std::string first, second;
    // True when the pair counts as one key and the file must be refused.
    bool twice;
};

TEST_P(AccountRows, AKeyGivenTwiceAndKeysThatOnlyLookAlike) {
    lay_out_board();
    // A capital and its small letter differ by 0x20, and so do [ (0x5b) and { (0x7b), and @ (0x40)
    // and ` (0x60). Folding case by that bit alone would make one key of each of these pairs, so
    // they stand right outside the letters at both ends, with Z and z as the last pair that must
    // fold. In the last pair one key is the beginning of the other, which must not count as equal.
    const std::vector<KeyPair> pairs = {
        {"the same key", "CASE", "CASE", true},
        {"a key in another letter case", "CaSe", "cAsE", true},
        {"Z and z, the last letters", "KZ", "Kz", true},
        {"[ and {, the bytes after Z and z", "K[", "K{", false},
        {"@ and `, the bytes before A and a", "K@", "K`", false},
        {"a key and a longer one", "CASE", "CASE1", false},
    };
    for (const KeyPair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        auto [text, line] = with_filler(
            account_header,
            {pair.first + ",One,PREMIUM,5,200,,0", pair.second + ",Two,PREMIUM,5,200,,0"},
            account_filler);
        const fs::path file = csv("keys.csv", text);
        if (pair.twice) {
            const ImportRejected rejected = refused([&] { import_accounts(runtime(), file); });
            EXPECT_THAT(rejected.problems(),
                        ElementsAre("keys.csv line " + std::to_string(line + 1) + ": user-id \"" +
                                    pair.second + "\" is given twice (first on line " +
                                    std::to_string(line) + ")"));
            continue;
        }
        // Both rows of the pair and the filler.
        EXPECT_EQ(import_accounts(runtime(), file).rows, 3);
        const std::vector<std::string> exported = lines_of(exported_accounts());
        // The real names One and Two tell the rows apart: had the keys been taken for the same
        // one, the second row would have replaced the first and One would be missing.
        EXPECT_THAT(exported, ::testing::Contains(pair.first + ",One,PREMIUM,5,200,,0"));
        EXPECT_THAT(exported, ::testing::Contains(pair.second + ",Two,PREMIUM,5,200,,0"));
    }
}

// A file whose every row (more than one) names a class the board does not have was meant for
// after the classes: one hint says so. One row alone, or rows of which one names a stored class,
// are told row by row.
TEST_P(AccountRows, TheHintToImportTheClassesFirstAndTheCasesJustShortOfIt) {
    lay_out_board();
    // The command is quoted with this board's own directory, so the text has to be put together at
    // run time.
    const std::string hint =
        "import the classes first (zantok classes import FILE --dir " + bbs().string() + ")";
    {
        SCOPED_TRACE("every row names an unknown class");
        // The usual filler names PREMIUM, which is stored, so this case needs a filler in GOLD to
        // leave no row with a known class. Its one problem is about the whole file and has no line
        // number, and so reads the same in both orders.
        auto [text, line] =
            with_filler(account_header, {"CASE,Case,GOLD,5,200,,0"}, "ZZZZ,Filler,GOLD,1,1,,0");
        const fs::path file = csv("hint.csv", text);
        EXPECT_THAT(refused([&] { import_accounts(runtime(), file); }).problems(),
                    ElementsAre("hint.csv: no row's class is in the class database (\"GOLD\" on "
                                "2 rows): " +
                                hint));
    }
    {
        SCOPED_TRACE("one row of two names an unknown class");
        // The filler's PREMIUM is stored, and that one known class is enough to turn the hint off:
        // the GOLD row is then reported with its line.
        auto [text, line] =
            with_filler(account_header, {"CASE,Case,GOLD,5,200,,0"}, account_filler);
        const fs::path file = csv("hint.csv", text);
        EXPECT_THAT(refused([&] { import_accounts(runtime(), file); }).problems(),
                    ElementsAre("hint.csv line " + std::to_string(line) +
                                ": class \"GOLD\" is not in the class database"));
    }
    {
        SCOPED_TRACE("the only row names an unknown class");
        const fs::path file = csv("hint.csv", account_header + "CASE,Case,GOLD,5,200,,0\n");
        EXPECT_THAT(refused([&] { import_accounts(runtime(), file); }).problems(),
                    ElementsAre("hint.csv line 2: class \"GOLD\" is not in the class database"));
    }
}

// Leaves out lay_out_board, so the board starts with no classes. Both rows then name an unknown
// class, GOLD and PREMIUM, yet the only problem is the one about the board.
TEST_P(AccountRows, ABoardWithoutClassesIsToldSoAndOneWithAClassRowByRow) {
    auto [text, line] =
        with_filler(account_header, {"CASE,Case,GOLD,5,200,,0"}, "ZZZZ,Filler,PREMIUM,1,1,,0");
    const fs::path file = csv("hint.csv", text);
    EXPECT_THAT(refused([&] { import_accounts(runtime(), file); }).problems(),
                ElementsAre("hint.csv: the board has no classes yet: import the classes first "
                            "(zantok classes import FILE --dir " +
                            bbs().string() + ")"));

    // With one class stored the same file is judged row by row: PREMIUM is now known, which leaves
    // GOLD as the only problem.
    import_classes(runtime(), csv("classes.csv", class_header + "PREMIUM,30,0,-1,-1,\n"));
    EXPECT_THAT(refused([&] { import_accounts(runtime(), file); }).problems(),
                ElementsAre("hint.csv line " + std::to_string(line) +
                            ": class \"GOLD\" is not in the class database"));
}

// The first ImportRejected::most_kept problems are kept, every one is counted.
TEST_P(AccountRows, ProblemsAreKeptUpToTheirMostAndCountedPastIt) {
    lay_out_board();
    // The first round has as many problems as are kept, the second one more, so the two differ
    // only in whether a problem is counted but not kept.
    for (const size_t bad_rows : {ImportRejected::most_kept, ImportRejected::most_kept + 1}) {
        SCOPED_TRACE(bad_rows);
        std::vector<std::string> rows;
        for (size_t i = 0; i < bad_rows; ++i) {
            char key[32];
            // The zeros in front make the order of the text that of the numbers: BAD00009 comes
            // before BAD00010, while BAD9 would come after BAD10 and break the key order. Each key
            // is different, so no row is also refused as given twice, and days_left -1 gives each
            // row exactly one problem.
            std::snprintf(key, sizeof key, "BAD%05zu", i);
            rows.push_back(std::string(key) + ",Bad,PREMIUM,-1,200,,0");
        }
        auto [text, line] = with_filler(account_header, rows, account_filler);
        const fs::path file = csv("many.csv", text);
        const ImportRejected rejected = refused([&] { import_accounts(runtime(), file); });
        EXPECT_EQ(rejected.problems().size(), ImportRejected::most_kept);
        // The cast keeps a signed count from being compared with an unsigned one.
        EXPECT_EQ(rejected.count(), static_cast<int64_t>(bad_rows));
        EXPECT_THAT(rejected.what(),
                    HasSubstr("nothing was imported; " + std::to_string(bad_rows) + " problems\n"));
        // The problems kept are the first ones in file order. The first bad row is on line, so the
        // last one kept is most_kept - 1 lines further down, in both rounds; in the second round
        // the row after it is only counted.
        EXPECT_EQ(rejected.problems().back(),
                  "many.csv line " + std::to_string(line + ImportRejected::most_kept - 1) +
                      ": days_left -1 is out of range (0 to 65535)");
    }
}

// A replacing class import that leaves out a class accounts are in is refused; one that leaves
// out a class no account is in removes it.
TEST_P(ClassRows, AReplacementRemovesAClassNoAccountIsInAndRefusesOneInUse) {
    lay_out_board();
    {
        SCOPED_TRACE("PREMIUM left out, ALICE in it");
        // A.B comes before ABCDEFGHIJKLMNO because a dot (0x2e) sorts before B (0x42), so these
        // rows are in key order as with_filler needs them.
        auto [text, line] = with_filler(
            class_header, {"A.B,30,0,-1,-1,", "ABCDEFGHIJKLMNO,30,0,-1,-1,"}, class_filler);
        const fs::path file = csv("classes.csv", text);
        // The problem has no line number, since the class it is about is in no row of the file.
        // The file also brings in ZZZZ, which must be gone again after the rollback for the
        // snapshots to match.
        EXPECT_THAT(
            refused([&] {
                import_classes_from(runtime(), ImportSource::file(file), ImportMode::replace);
            }).problems(),
            ElementsAre("classes.csv: class \"PREMIUM\" would be removed, but 1 account is in it "
                        "(move it to another class first, or keep the class in the file)"));
    }
    {
        SCOPED_TRACE("A.B left out, no account in it");
        auto [text, line] = with_filler(
            class_header, {"ABCDEFGHIJKLMNO,30,0,-1,-1,", "PREMIUM,30,0,-1,-1,"}, class_filler);
        // PREMIUM is in the file this time, so ALICE's class stays and nothing stands in the way
        // of the replacement.
        const ImportResult result = import_classes_from(
            runtime(), ImportSource::file(csv("classes.csv", text)), ImportMode::replace);
        // Only A.B: the refused import before this one stored nothing, so the board held just the
        // three classes of lay_out_board.
        EXPECT_EQ(result.removed, 1);
        // An exact list, unlike the row tests, because a replacement leaves just the classes of
        // the file. They come out in key order even when the filler was written first. The header
        // loses its newline here because lines_of drops line ends.
        EXPECT_EQ(lines_of(exported_classes()),
                  (std::vector<std::string>{class_header.substr(0, class_header.size() - 1),
                                            "ABCDEFGHIJKLMNO,30,0,-1,-1,", "PREMIUM,30,0,-1,-1,",
                                            class_filler}));
    }
}

// Both suites are the same fixture class under two names, and GoogleTest keeps them apart by name.
// Each name needs its own instantiation, or its tests run in neither order.
INSTANTIATE_TEST_SUITE_P(Orders, AccountRows,
                         ::testing::Values(Order::in_key_order, Order::out_of_key_order),
                         order_name);
INSTANTIATE_TEST_SUITE_P(Orders, ClassRows,
                         ::testing::Values(Order::in_key_order, Order::out_of_key_order),
                         order_name);

}  // namespace
}  // namespace zantok
