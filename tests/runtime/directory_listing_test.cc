// The night's listing of the working directory: which spelling of a name it finds, and which it
// must not take for one.
#include "runtime/directory_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zantok {
namespace {

struct SpellingCase {
    const char* what;
    std::vector<std::string> listed;
    std::string asked;
    const char* found;  // null: no spelling of the name is listed, or none is the one meant
};

std::string spelling_text(const std::string* spelling) {
    return spelling == nullptr ? "(none)" : *spelling;
}

// Names are folded by ASCII letters alone, over names of every length (the lookup takes names
// eight bytes at a time, so a difference is tried in a first word, in a later one and in the
// bytes past the last whole word).
TEST(DirectoryListingTest, ANameIsFoundByItsExactSpellingOrItsOneOtherSpelling) {
    const SpellingCase cases[] = {
        {"exact", {"DAY1.LOW"}, "DAY1.LOW", "DAY1.LOW"},
        {"the one other spelling", {"day1.low"}, "DAY1.LOW", "day1.low"},
        {"exact wins over another", {"day1.low", "DAY1.LOW"}, "DAY1.LOW", "DAY1.LOW"},
        {"two others: none meant", {"day1.low", "Day1.Low"}, "DAY1.LOW", nullptr},
        {"exact wins over two others",
         {"day1.low", "Day1.Low", "DAY1.LOW"},
         "DAY1.LOW",
         "DAY1.LOW"},
        {"missing", {"DAY1.LOW"}, "DAY2.LOW", nullptr},
        {"nothing listed", {}, "DAY1.LOW", nullptr},
        {"a longer name", {"DAY1.LOWER"}, "DAY1.LOW", nullptr},
        {"a shorter name", {"DAY1.LO"}, "DAY1.LOW", nullptr},
        {"the empty name", {"DAY1.LOW"}, "", nullptr},
        // Bytes that differ from each other as a capital from its small letter, but are no
        // letters: @ `, [ {, ] }, ^ ~, \x0e . and the 8-bit bytes are names of their own.
        {"@ is not `", {"A@B.LOW"}, "A`B.LOW", nullptr},
        {"[ is not {", {"A[B.LOW"}, "A{B.LOW", nullptr},
        {"] is not }", {"A]B.LOW"}, "A}B.LOW", nullptr},
        {"^ is not ~", {"A^B.LOW"}, "A~B.LOW", nullptr},
        {"\\x0e is not .",
         {"A\x0e"
          "B"},
         "A.B",
         nullptr},
        {"8-bit letters compare as they are", {"\xc9T\xc9.LOW"}, "\xe9t\xe9.LOW", nullptr},
        {"UTF-8 letters compare as they are",
         {"\xc3\x89T\xc3\x89.LOW"},
         "\xc3\xa9T\xc3\xa9.LOW",
         nullptr},
        // Asked in small letters, as no entry is spelt.
        {"small letters in the first word", {"ABCDEFGH"}, "abcdefgh", "ABCDEFGH"},
        {"a small letter past the first word", {"ABCDEFGHI"}, "ABCDEFGHi", "ABCDEFGHI"},
        {"small letters in the second word",
         {"ABCDEFGHIJKLMNOP"},
         "ABCDEFGHijklmnop",
         "ABCDEFGHIJKLMNOP"},
        {"a small letter past the second word",
         {"ABCDEFGHIJKLMNOPQ"},
         "ABCDEFGHIJKLMNOPq",
         "ABCDEFGHIJKLMNOPQ"},
        {"a small spelling listed, a mixed one asked",
         {"superusers-of-the-board.low"},
         "SuperUsers-Of-The-Board.Low",
         "superusers-of-the-board.low"},
        {"a non-letter past the first word", {"ABCDEFGH@"}, "ABCDEFGH`", nullptr},
        {"a non-letter in the second word", {"ABCDEFGH[JKLMNOP"}, "ABCDEFGH{JKLMNOP", nullptr},
    };
    for (const SpellingCase& c : cases) {
        SCOPED_TRACE(c.what);
        DirectoryListing listing;
        for (const std::string& entry : c.listed) listing.add(entry);
        EXPECT_EQ(spelling_text(listing.spelling_of(c.asked)), c.found ? c.found : "(none)");
    }
}

// The other spelling leaves the exact one aside, even when it is listed.
TEST(DirectoryListingTest, TheOtherSpellingIsNeverTheNameItself) {
    DirectoryListing listing;
    listing.add("PREMIUM.LOW");
    EXPECT_EQ(listing.other_spelling("PREMIUM.LOW"), nullptr);
    listing.add("premium.low");
    EXPECT_EQ(spelling_text(listing.other_spelling("PREMIUM.LOW")), "premium.low");
    EXPECT_EQ(spelling_text(listing.other_spelling("premium.low")), "PREMIUM.LOW");
    listing.add("Premium.Low");
    EXPECT_EQ(listing.other_spelling("PREMIUM.LOW"), nullptr);
}

// Entries made and removed during the night: whichever spelling goes, the others stay found by
// every spelling, and a name added twice is listed once.
TEST(DirectoryListingTest, EntriesAddedAndRemovedKeepTheOtherSpellings) {
    DirectoryListing listing;
    listing.add("PREMIUM.LOW");
    listing.add("premium.low");
    listing.add("premium.low");
    listing.remove("PREMIUM.LOW");
    EXPECT_EQ(spelling_text(listing.spelling_of("PREMIUM.LOW")), "premium.low");
    EXPECT_EQ(spelling_text(listing.spelling_of("Premium.Low")), "premium.low");
    listing.remove("premium.low");
    EXPECT_EQ(listing.spelling_of("premium.low"), nullptr);
    listing.remove("premium.low");  // removed already: nothing to do
    listing.add("Premium.Low");
    EXPECT_EQ(spelling_text(listing.spelling_of("PREMIUM.LOW")), "Premium.Low");
}

}  // namespace
}  // namespace zantok
