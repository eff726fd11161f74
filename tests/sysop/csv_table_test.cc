// The CSV reader and writer: fields, quoting, line ends, line numbers and malformed quoting.
#include "sysop/csv_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/error_of.h"

namespace zantok {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Fields = std::vector<std::string>;

// One row as the reader hands it over, in a form that compares whole: the defaulted equality
// covers the line as well as the fields, so a right row with a wrong line number fails.
struct LinedRow {
    size_t line;
    Fields fields;
    bool operator==(const LinedRow&) const = default;
};

// GoogleTest finds this overload by its name and argument type when it prints a mismatch. The
// brackets make empty fields and outer spaces visible.
void PrintTo(const LinedRow& row, std::ostream* out) {
    *out << "line " << row.line << ":";
    for (const auto& field : row.fields) *out << " [" << field << "]";
}

std::vector<LinedRow> rows_of(std::string_view text) {
    std::vector<LinedRow> rows;
    read_csv_text(text, "t.csv", [&](CsvRow&& row) {
        // The handler gets an rvalue row, so its fields can be moved out instead of copied.
        rows.push_back({row.line, std::move(row.fields)});
    });
    return rows;
}

// The same text fed one byte at a time, so every cut (inside quotes, between CR and LF) is met.
std::vector<LinedRow> rows_fed_bytewise(std::string_view text) {
    std::vector<LinedRow> rows;
    CsvReader reader("t.csv", [&](CsvRow&& row) {
        rows.push_back({row.line, std::move(row.fields)});
    });
    // The view covers only the loop's own char, so it is valid just for the length of this call.
    for (char c : text) reader.feed(std::string_view(&c, 1));
    // Without this a last row with no line end would be lost: in "a,b\nc,d" nothing in the text
    // itself marks the end of the second row.
    reader.finish();
    return rows;
}

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<LinedRow> rows;
};

TEST(CsvReader, ReadsFieldsAndTheLineEachRowBeginsOn) {
    const std::vector<ReadCase> cases = {
        {"plain rows", "a,b,c\nd,e,f\n", {{1, {"a", "b", "c"}}, {2, {"d", "e", "f"}}}},
        {"no final line end", "a,b\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"quoted comma", "\"Smith, Jo\",x\n", {{1, {"Smith, Jo", "x"}}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{1, {"say \"hi\"", "\""}}}},
        {"CR LF line ends", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"CR line ends", "a,b\rc,d\r", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        {"line break inside quotes moves the next row down",
         "\"two\nlines\",x\ny,z\n",
         {{1, {"two\nlines", "x"}}, {3, {"y", "z"}}}},
        {"CR LF inside quotes is kept", "\"a\r\nb\"\r\nc\r\n", {{1, {"a\r\nb"}}, {3, {"c"}}}},
        {"blank and space-only lines are skipped but counted",
         "a\n\n   \n\t\nb\n",
         {{1, {"a"}}, {5, {"b"}}}},
        {"empty fields", ",,\nx,,\n", {{1, {"", "", ""}}, {2, {"x", "", ""}}}},
        {"unquoted fields lose outer spaces; quoted keep them",
         "  a b  ,\" c \" , d\n",
         {{1, {"a b", " c ", "d"}}}},
        {"bytes above 127 pass through", "\xC3\xA9t\xE9,\x80\n", {{1, {"\xC3\xA9t\xE9", "\x80"}}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rows_of(c.text), c.rows);
        EXPECT_EQ(rows_fed_bytewise(c.text), c.rows);
    }
}

TEST(CsvReader, MalformedQuotingNamesTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The quote opened on line 3, in the second field of a row that began on line 2.
        {"h\n\"multi\nline\",\"open\nnever closed\n",
         "t.csv line 3: a quoted field is never closed"},
        {"h\n\"never closed,x\ny\n", "t.csv line 2: a quoted field is never closed"},
        {"a,b\nc,d\"e\n", "t.csv line 2: a double quote is out of place"},
        {"a\r\nb\r\n\"c\"d\r\n", "t.csv line 3: a double quote is out of place"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // The lambda captures this reference because C++17 does not let a lambda capture a
        // structured binding.
        const std::string& csv = text;
        EXPECT_THAT(testing::error_of([&] { rows_of(csv); }), HasSubstr(message));
    }
}

TEST(CsvReader, AnErrorFromTheHandlerPassesOutAndStopsTheRead) {
    size_t seen = 0;
    CsvReader reader("t.csv", [&](CsvRow&& row) {
        ++seen;
        if (row.line == 2)
            throw std::runtime_error("handler refused line 2");
    });
    EXPECT_THROW(reader.feed("a\nb\nc\n"), std::runtime_error);
    EXPECT_EQ(seen, 2u);
}

TEST(CsvWriter, QuotesOnlyWhatNeedsItAndReadsBackTheSame) {
    EXPECT_EQ(csv_field("plain text"), "plain text");
    EXPECT_EQ(csv_field(""), "");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("say \"x\""), "\"say \"\"x\"\"\"");
    // An outer space forces quotes because the reader strips it from an unquoted field.
    EXPECT_EQ(csv_field(" lead"), "\" lead\"");

    // These rows are chosen to change if written bare. A row of one empty field would come out as
    // a blank line, which the reader skips, so it must be written some other way to come back.
    const std::vector<Fields> rows = {
        {"comma, inside", "quote \" inside", "line\nbreak", "cr\r\nlf"},
        {" leading", "trailing ", "\ttab", "tab\t"},
        {"", "", "", ""},
        {""},
        {"\"", "\"\"", ",", "x"},
    };
    std::ostringstream out;
    for (const auto& row : rows) write_csv_row(out, row);
    std::vector<Fields> read_back;
    for (auto& row : rows_of(out.str())) read_back.push_back(row.fields);
    EXPECT_EQ(read_back, rows);
}

TEST(CsvFile, SkipsAByteOrderMarkAndNamesAMissingFile) {
    testing::TempDir dir;
    // Left in place, the mark would become part of the first field, which would then not equal
    // user_id. The last hex escape ends at the u, which is no hex digit; a column name starting
    // with a to f would be swallowed by it.
    testing::write_text(dir.path() / "marked.csv", "\xEF\xBB\xBFuser_id,x\r\nALICE,1\r\n");
    std::vector<Fields> rows;
    read_csv_file(dir.path() / "marked.csv", [&](CsvRow&& row) { rows.push_back(row.fields); });
    EXPECT_THAT(rows, ElementsAre(Fields{"user_id", "x"}, Fields{"ALICE", "1"}));

    try {
        read_csv_file(dir.path() / "absent.csv", [](CsvRow&&) {});
        // Reached only if the read returns. An exception of another type is not caught below and
        // fails the test too.
        FAIL() << "a missing file was read";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("absent.csv"));
    }
}

TEST(CsvFile, ErrorsNameTheFileByItsName) {
    testing::TempDir dir;
    testing::write_text(dir.path() / "classes.csv", "name\n\"PREMIUM\n");
    try {
        read_csv_file(dir.path() / "classes.csv", [](CsvRow&&) {});
        FAIL() << "an unclosed quote was accepted";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("classes.csv line 2: a quoted field is never closed"));
    }
}

}  // namespace
}  // namespace zantok
