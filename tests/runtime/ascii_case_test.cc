// Letter case as the host folds it: A to Z and a to z only, never the bytes beside them.
#include <gtest/gtest.h>

#include <string>

#include "runtime/ascii_case.h"

namespace zantok {
namespace {

// The bytes next to the letters ('@' '[' '`' '{'), a folding by bit 0x20 would take for letters;
// 8-bit and UTF-8 letters stay as they are, as SQLite's NOCASE leaves them.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const Case cases[] = {
        {"PREMIUM", "premium", true},
        {"aZ", "Az", true},
        {"", "", true},
        {"@", "`", false},
        {"[", "{", false},
        {"]", "}", false},
        {"\xc4", "\xe4", false},          // Latin-1 A and a with diaeresis
        {"\xc3\x84", "\xc3\xa4", false},  // the same in UTF-8
        {"GOLD", "GOLD ", false},
        {"GOLD", "GOLF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.a + "\" \"" + c.b + '"');
        EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
        EXPECT_EQ(equal_ignoring_case(c.b, c.a), c.equal);
    }
    EXPECT_EQ(ascii_upper("a@z[`{\xe4"), "A@Z[`{\xe4");
    EXPECT_EQ(ascii_lower('A'), 'a');
    EXPECT_EQ(ascii_lower('@'), '@');
    EXPECT_EQ(ascii_lower('['), '[');
}

TEST(AsciiCase, EndsWithComparesOnlyTheEnd) {
    struct Case {
        std::string text;
        std::string suffix;
        bool ends;
    };
    const Case cases[] = {
        {"PREMIUM.LOW", ".low", true},   {"premium.low", ".LOW", true},
        {".LOW", ".low", true},          {"LOW", ".LOW", false},  // shorter than the suffix
        {"PREMIUM.LOWS", ".LOW", false}, {"anything", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ends_with_ignoring_case(c.text, c.suffix), c.ends) << c.text << " " << c.suffix;
}

}  // namespace
}  // namespace zantok
