// Texts made safe for a terminal: every control escaped, raw or in UTF-8, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "runtime/terminal_text.h"

namespace zantok {
namespace {

TEST(TerminalText, EscapesEveryControlAndKeepsOtherText) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1f\x20\x7e\x7f", "\\x1f ~\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff"},  // raw C1 controls, then 8-bit letters
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},  // U+0080, U+009F, U+00A0
        {"\xc4\x9b \xe2\x80\x99", "\xc4\x9b \xe2\x80\x99"},  // continuation bytes 0x9b, 0x80
        {"\xc2", "\xc2"},                                    // a lead byte cut off
        {"\xe0\x80\x9b", "\xe0\\x80\\x9b"},  // an overlong form is no character: its bytes alone
        {"line\nand\ttab", "line\\x0aand\\x09tab"},
    };
    for (const Case& c : cases) EXPECT_EQ(terminal_text(c.text), c.shown) << c.shown;
    EXPECT_EQ(terminal_text("line\nand\ttab\r", true), "line\nand\ttab\\x0d");
}

TEST(TerminalText, AMessageKeepsItsLayoutAndItsOwnQuoting) {
    EXPECT_EQ(terminal_message("the text \"x\\\\y\"\n\tand \x1b[2J\xc2\x9b"),
              "the text \"x\\\\y\"\n\tand \\x1b[2J\\xc2\\x9b");
}

TEST(TerminalText, AQuotedTextIsCutAfterItsLimit) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"abc", "\"abc\""},  // exactly the limit: whole
        {"abcd", "\"abc...\""},
        {"a\"b", "\"a\\\"b\""},
        {"\\\x1b", "\"\\\\\\x1b\""},
        {"ab\xc2\x9b", "\"ab\xc2...\""},  // the cut leaves a lead byte, which starts no control
    };
    for (const Case& c : cases) EXPECT_EQ(quoted_text(c.text, 3), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace zantok
