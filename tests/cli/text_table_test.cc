// Tables aligned by the columns a text takes on a terminal: the width of each kind of character,
// and a table's lines built from them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/display_width.h"
#include "cli/text_table.h"
#include "runtime/terminal_text.h"

namespace zantok::testing {
namespace {

using cli::display_width;
using cli::TableColumn;
using cli::TextTable;

// Each kind of character, with the code points at both ends of the ranges it falls in and just
// outside them, so that a range looked up one off at either end shows.
TEST(DisplayWidth, EachKindOfCharacterTakesItsColumns) {
    struct Case {
        const char* what;
        std::string text;
        size_t columns;
    };
    const Case cases[] = {
        {"nothing", "", 0},
        {"ASCII", "ALICE", 5},
        {"Latin with a precomposed diaeresis (ZOË)", "ZO\xc3\x8b", 3},
        {"Latin with a combining diaeresis (ZOË)", "ZOE\xcc\x88", 3},
        {"Latin with two combining marks", "e\xcc\x81\xcc\xa3", 1},
        {"CJK wide (名前)", "\xe5\x90\x8d\xe5\x89\x8d", 4},
        {"Hangul syllable", "\xea\xb0\x80", 2},
        {"fullwidth exclamation U+FF01", "\xef\xbc\x81", 2},
        {"fullwidth end U+FF60", "\xef\xbd\xa0", 2},
        {"halfwidth katakana U+FF61", "\xef\xbd\xa1", 1},
        {"ideographic space U+3000", "\xe3\x80\x80", 2},
        {"emoji U+1F600", "\xf0\x9f\x98\x80", 2},
        {"CJK extension B, first U+20000", "\xf0\xa0\x80\x80", 2},
        {"CJK extension plane end U+3FFFD", "\xf0\xbf\xbf\xbd", 2},
        {"past the wide planes U+40000", "\xf1\x80\x80\x80", 1},
        {"Hangul leading consonant, first wide U+1100", "\xe1\x84\x80", 2},
        {"Hangul leading consonant, last U+115F", "\xe1\x85\x9f", 2},
        {"Hangul vowel joining the syllable U+1160", "\xe1\x85\xa0", 0},
        {"Hangul final, last joining U+11FF", "\xe1\x87\xbf", 0},
        {"Ethiopic after it U+1200", "\xe1\x88\x80", 1},
        {"before the first combining mark U+02FF", "\xcb\xbf", 1},
        {"first combining mark U+0300", "\xcc\x80", 0},
        {"last of the first combining block U+036F", "\xcd\xaf", 0},
        {"Greek after it U+0370", "\xcd\xb0", 1},
        {"zero width space U+200B", "\xe2\x80\x8b", 0},
        {"soft hyphen U+00AD, shown", "\xc2\xad", 1},
        {"last variation selector U+E01EF", "\xf3\xa0\x87\xaf", 0},
        {"last code point U+10FFFF", "\xf4\x8f\xbf\xbf", 1},
        {"bytes that are no UTF-8, one column each", "B\xc3\xa9la \xff\xfe", 7},
        {"an escape made safe", terminal_text("BAD\x1bNAME"), 11},
        {"a C1 control in UTF-8 made safe", terminal_text("C1\xc2\x9b"), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(display_width(c.text), c.columns);
    }
}

// Control characters are never shown as they are; a text that still holds one counts them as
// nothing, not as a column each.
TEST(DisplayWidth, ControlCharactersLeftInATextTakeNoColumn) {
    EXPECT_EQ(display_width("A\x1b"
                            "B\x7f\xc2\x9b\x85"),
              2u);
}

TEST(TextTable, ColumnsAreAsWideAsTheirWidestCellOrHeading) {
    const std::string table = cli::table_text(
        {{"NAME"}, {"DAYS", true}, {"NOTE"}},
        {{"ALICE", "5", "x"}, {"\xe5\x90\x8d\xe5\x89\x8d", "65535", ""}, {"ZOE\xcc\x88", "-1"}});
    EXPECT_EQ(table,
              "NAME    DAYS  NOTE\n"
              "ALICE      5  x\n"
              "\xe5\x90\x8d\xe5\x89\x8d   65535\n"
              "ZOE\xcc\x88       -1\n");
}

TEST(TextTable, AWideHeadingWidensItsColumn) {
    const std::string table =
        cli::table_text({{"\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d"}, {"N", true}}, {{"AB", "1"}});
    EXPECT_EQ(table,
              "\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d  N\n"
              "AB      1\n");
}

// A column of known width is as wide before any row is measured; a row that was not measured
// and is wider than its column pushes the rest of its line on instead of being cut.
TEST(TextTable, AWidenedColumnHoldsItsWidthAndAWiderCellPushesOn) {
    TextTable table({{"ID"}, {"N", true}});
    table.widen(0, 6);
    table.widen(0, 3);
    EXPECT_EQ(table.heading_line(), "ID      N");
    EXPECT_EQ(table.line({"ABCDEFGH", "7"}), "ABCDEFGH  7");
    EXPECT_EQ(table.line({"A"}), "A");
    EXPECT_THROW(table.line({"A", "1", "extra"}), std::logic_error);
    EXPECT_THROW(table.measure({"A", "1", "extra"}), std::logic_error);
    EXPECT_THROW(table.widen(2, 1), std::out_of_range);
}

}  // namespace
}  // namespace zantok::testing
