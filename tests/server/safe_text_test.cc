// Stored texts made safe for the callers' terminals, and telnet's line ends.
#include "server/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zantok::server {
namespace {

struct Case {
    const char* what;
    std::string text;
    std::string for_caller;
};

TEST(SafeText, EveryControlCharacterButLineEndsAndTabsGoes) {
    // A literal is split where a hex escape would swallow the letters after it: "\x07" "c" is BEL
    // and then c. The case with a NUL gives its length, 6 for a, NUL, b, BEL, c and DEL, since
    // without it the string would end at the NUL.
    const Case cases[] = {
        {"plain", "Alice Archer", "Alice Archer"},
        {"an escape sequence", "Eve\x1b[2J", "Eve[2J"},
        {"line ends and a tab", "a\r\nb\tc", "a\r\nb\tc"},
        {"NUL, BEL, DEL",
         std::string("a\0b\x07"
                     "c\x7f",
                     6),
         "abc"},
        {"a raw C1 CSI",
         "x\x9b"
         "31m",
         "x31m"},
        {"C1 in UTF-8",
         "x\xc2\x9b"
         "31m",
         "x31m"},
        {"UTF-8 kept", "J\xc3\xbcrgen \xe2\x82\xac", "J\xc3\xbcrgen \xe2\x82\xac"},
        {"the first UTF-8 after C1", "\xc2\xa0", "\xc2\xa0"},
        {"an 8-bit letter", "caf\xe9", "caf\xe9"},
        {"a backslash", "a\\b", "a\\b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(for_caller(c.text), c.for_caller);
    }
}

TEST(SafeText, LineEndsGoAsTelnetCarriesThem) {
    EXPECT_EQ(network_lines("a\nb"), "a\r\nb");
    EXPECT_EQ(network_lines("a\r\nb"), "a\r\nb");
    // The bare CR gains a NUL, and the expected four bytes need their count for it to be compared
    // too; a CR LF already in the text stays as it is.
    EXPECT_EQ(network_lines("a\rb"), std::string("a\r\0b", 4));
    EXPECT_EQ(network_lines("\n\n"), "\r\n\r\n");
    EXPECT_EQ(network_lines("a\r"), std::string("a\r\0", 3));
}

}  // namespace
}  // namespace zantok::server
