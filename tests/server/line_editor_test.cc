// The caller's line as it is typed: what is kept, echoed, rung, rubbed out, and where it ends.
#include "server/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zantok::server {
namespace {

using Key = LineEditor::Key;

// Feeds bytes and gives what each did, and the lines ended on the way.
struct Typed {
    // One entry for each byte fed, in order, whereas lines grows only when a byte ends a line.
    std::vector<Key> keys;
    std::vector<std::string> lines;
};

// The editor is the caller's, so its state carries over from one call to the next. Each line is
// taken as soon as it ends, before the next byte can add to it. The cast keeps bytes above 0x7f
// from arriving as negative values where char is signed.
Typed type(LineEditor& editor, const std::string& bytes) {
    Typed typed;
    for (char c : bytes) {
        typed.keys.push_back(editor.feed(static_cast<unsigned char>(c)));
        if (typed.keys.back() == Key::line_end)
            typed.lines.push_back(editor.take_line());
    }
    return typed;
}

TEST(LineEditor, EachLineEndEndsOneLine) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // The CR NUL case gives its length of 8 because a plain literal would stop at the first NUL. A
    // line ends at the CR itself, so a bare CR needs no further byte. The pairing works in one
    // direction only: in LF CR, the CR ends a second, empty line.
    const Case cases[] = {
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
        {"CR NUL", std::string("ab\r\0cd\r\0", 8), {"ab", "cd"}},
        {"a bare CR", "ab\rcd\r", {"ab", "cd"}},
        {"a bare LF", "ab\ncd\n", {"ab", "cd"}},
        {"an empty line after CR LF", "\r\n\r\n", {"", ""}},
        // The LF after a CR belongs to it, but a second LF is a line of its own.
        {"CR LF LF", "ab\r\n\n", {"ab", ""}},
        {"LF CR", "ab\n\r", {"ab", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineEditor editor;
        EXPECT_EQ(type(editor, c.bytes).lines, c.lines);
        EXPECT_FALSE(editor.mid_line());
    }
}

TEST(LineEditor, SeventyNineCharactersFitAndTheEightiethRingsTheBell) {
    LineEditor editor;
    const Typed full = type(editor, std::string(79, 'x'));
    EXPECT_EQ(full.keys, std::vector<Key>(79, Key::kept));
    // A byte that rings the bell is dropped, so the 79 characters already held stay as they were.
    EXPECT_EQ(editor.feed('y'), Key::bell);
    EXPECT_EQ(editor.feed('y'), Key::bell);
    EXPECT_EQ(editor.typed(), std::string(79, 'x'));
    // Taking one back makes room for one.
    EXPECT_EQ(editor.feed(0x7f), Key::erased);
    EXPECT_EQ(editor.feed('z'), Key::kept);
    EXPECT_EQ(editor.feed('z'), Key::bell);
    EXPECT_EQ(type(editor, "\r").lines, std::vector<std::string>{std::string(78, 'x') + "z"});
}

TEST(LineEditor, BackspaceAndDeleteTakeBackWhatWasTyped) {
    LineEditor editor;
    EXPECT_EQ(editor.feed(0x08), Key::ignored);  // nothing to take back
    // The literal is split because a hex escape takes in every hex digit after it: \x08 followed
    // by c would be read as one escape. The line goes ab, a, ac, a, empty, d.
    const Typed typed = type(editor,
                             "ab\x08"
                             "c\x7f\x7f"
                             "d\r");
    EXPECT_EQ(typed.keys, (std::vector<Key>{Key::kept, Key::kept, Key::erased, Key::kept,
                                            Key::erased, Key::erased, Key::kept, Key::line_end}));
    EXPECT_EQ(typed.lines, std::vector<std::string>{"d"});
}

TEST(LineEditor, OnlyPrintableAsciiGoesIntoTheLine) {
    LineEditor editor;
    // Backspace, delete, CR and LF are left out of these bytes since they act on the line instead
    // of being ignored.
    for (unsigned char byte : {0x00, 0x01, 0x07, 0x09, 0x1b, 0x1f, 0x80, 0x9b, 0xff}) {
        SCOPED_TRACE(static_cast<int>(byte));
        EXPECT_EQ(editor.feed(byte), Key::ignored);
    }
    EXPECT_FALSE(editor.mid_line());
    for (unsigned char byte : {0x20, 0x7e}) EXPECT_EQ(editor.feed(byte), Key::kept);
    EXPECT_EQ(editor.typed(), " ~");
}

TEST(LineEditor, MidLineFromTheFirstCharacterUntilTheLineEnds) {
    LineEditor editor;
    EXPECT_FALSE(editor.mid_line());
    editor.feed('m');
    EXPECT_TRUE(editor.mid_line());
    // Erasing the only character leaves nothing pending, so the editor is no longer in mid-line.
    editor.feed(0x7f);
    EXPECT_FALSE(editor.mid_line());
    editor.feed('m');
    editor.feed('\r');
    EXPECT_FALSE(editor.mid_line());
    // The ended line waits here until it is taken, although mid_line is already false. Taking it
    // empties the editor, so a second take gives an empty string.
    EXPECT_EQ(editor.take_line(), "m");
    EXPECT_EQ(editor.take_line(), "");
    editor.feed('q');
    // Clearing drops the typed q without ending a line.
    editor.clear();
    EXPECT_FALSE(editor.mid_line());
}

}  // namespace
}  // namespace zantok::server
