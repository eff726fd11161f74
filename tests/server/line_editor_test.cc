// The caller's line as it is typed: what is kept, echoed, rung, rubbed out, and where it ends.
#include "server/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/credentials.h"

namespace zantok::server {
namespace {

using Key = LineEditor::Key;

// Feeds bytes and gives what each did, what each kept key echoes, and the lines ended on the way.
struct Typed {
    std::vector<Key> keys;
    std::vector<std::string> echoes;
    std::vector<std::string> lines;
};

Typed type(LineEditor& editor, const std::string& bytes) {
    Typed typed;
    for (char c : bytes) {
        typed.keys.push_back(editor.feed(static_cast<unsigned char>(c)));
        if (typed.keys.back() == Key::kept)
            typed.echoes.push_back(editor.last_kept());
        if (typed.keys.back() == Key::line_end)
            typed.lines.push_back(editor.take_line());
    }
    return typed;
}

// Characters of each length in UTF-8.
const std::string e_diaeresis = "\xc3\x8b";       // U+00CB, two bytes
const std::string euro = "\xe2\x82\xac";          // U+20AC, three bytes
const std::string grinning = "\xf0\x9f\x98\x80";  // U+1F600, four bytes

std::string times(size_t count, const std::string& character) {
    std::string repeated;
    for (size_t i = 0; i < count; ++i) repeated += character;
    return repeated;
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

TEST(LineEditor, ControlsAndBytesThatStartNoCharacterAreDropped) {
    LineEditor editor;
    for (unsigned char byte : {0x00, 0x01, 0x07, 0x09, 0x1b, 0x1f, 0x80, 0x9b, 0xff}) {
        SCOPED_TRACE(static_cast<int>(byte));
        EXPECT_EQ(editor.feed(byte), Key::ignored);
    }
    EXPECT_FALSE(editor.mid_line());
    for (unsigned char byte : {0x20, 0x7e}) EXPECT_EQ(editor.feed(byte), Key::kept);
    EXPECT_EQ(editor.typed(), " ~");
}

// Each character is kept whole, and echoed whole once its last byte has come; what is not a
// well-formed character, or is a control, is dropped, and whatever cuts a character short is
// taken on its own.
TEST(LineEditor, EachUtf8CharacterIsKeptWholeAndEveryOtherSequenceDropped) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> echoes;
    };
    const Case cases[] = {
        {"ASCII", "Zo ~", {"Z", "o", " ", "~"}},
        {"a two-byte character", "ZO" + e_diaeresis, {"Z", "O", e_diaeresis}},
        {"a three-byte character", euro + "5", {euro, "5"}},
        {"a four-byte character", grinning, {grinning}},
        // The edges of each length, and what lies just past them.
        {"U+00A0, the first after the C1 controls", "\xc2\xa0", {"\xc2\xa0"}},
        {"U+07FF, the last of two bytes", "\xdf\xbf", {"\xdf\xbf"}},
        {"U+0800, the first of three bytes", "\xe0\xa0\x80", {"\xe0\xa0\x80"}},
        {"U+D7FF, the last before the surrogates", "\xed\x9f\xbf", {"\xed\x9f\xbf"}},
        {"U+E000, the first after the surrogates", "\xee\x80\x80", {"\xee\x80\x80"}},
        {"U+10000, the first of four bytes", "\xf0\x90\x80\x80", {"\xf0\x90\x80\x80"}},
        {"U+10FFFF, the last there is", "\xf4\x8f\xbf\xbf", {"\xf4\x8f\xbf\xbf"}},
        // Dropped, and the next character is kept as if nothing had come.
        {"a lone continuation byte", "z\x80y\xbf", {"z", "y"}},
        {"the overlong C0 80", "\xc0\x80z", {"z"}},
        {"the overlong C1 BF", "\xc1\xbfz", {"z"}},
        {"an overlong of three bytes", "\xe0\x9f\xbfz", {"z"}},
        {"an overlong of four bytes", "\xf0\x8f\xbf\xbfz", {"z"}},
        {"the surrogate ED A0 80", "\xed\xa0\x80z", {"z"}},
        {"the surrogate ED BF BF", "\xed\xbf\xbfz", {"z"}},
        {"past U+10FFFF", "\xf4\x90\x80\x80z", {"z"}},
        {"F5 and up", "\xf5\x80\x80\x80\xf8\x88\x80\x80\x80\xffz", {"z"}},
        {"U+0080, the first C1 control", "\xc2\x80z", {"z"}},
        {"U+009B, the C1 CSI", "\xc2\x9b[2J", {"[", "2", "J"}},
        {"U+009F, the last C1 control", "\xc2\x9fz", {"z"}},
        {"C0 controls", "\x01\x09\x1bz", {"z"}},
        // Cut short: the bytes before go, the byte that cut them counts on its own.
        {"a sequence broken by an ASCII byte", "\xe2\x82Z" + euro, {"Z", euro}},
        {"a sequence broken by another character", "\xf0\x9f\x98" + e_diaeresis, {e_diaeresis}},
        {"a broken sequence's last bytes", "\xe2Z\x82\xac", {"Z"}},
        {"one continuation byte too many", e_diaeresis + "\x8bz", {e_diaeresis, "z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LineEditor editor;
        const Typed typed = type(editor, c.bytes + "\r");
        EXPECT_EQ(typed.echoes, c.echoes);
        std::string whole;
        for (const std::string& character : c.echoes) whole += character;
        EXPECT_EQ(typed.lines, std::vector<std::string>{whole});
        // Nothing dropped rings the bell or takes anything back.
        for (Key key : typed.keys)
            EXPECT_TRUE(key == Key::kept || key == Key::ignored || key == Key::line_end);
    }
}

// A line holds max_line_length characters whatever bytes they take: the last that fits is kept,
// the next rings the bell once, as its last byte comes, and is not taken.
TEST(LineEditor, AFullLineOfWideCharactersRingsTheBellAtTheLimitAndNotBefore) {
    for (const std::string& character : {std::string("w"), e_diaeresis, euro, grinning}) {
        SCOPED_TRACE(character);
        LineEditor editor;
        const Typed almost = type(editor, times(max_line_length - 1, character));
        EXPECT_EQ(almost.echoes.size(), max_line_length - 1);
        EXPECT_EQ(type(editor, character).echoes, std::vector<std::string>{character});

        std::vector<Key> one_more(character.size() - 1, Key::ignored);
        one_more.push_back(Key::bell);
        EXPECT_EQ(type(editor, character).keys, one_more);
        // A sequence that is dropped rings nothing even on a full line.
        EXPECT_EQ(type(editor, "\xed\xa0\x80").keys, std::vector<Key>(3, Key::ignored));
        EXPECT_EQ(editor.typed(), times(max_line_length, character));

        // Taking one back makes room for one of any width.
        EXPECT_EQ(editor.feed(0x7f), Key::erased);
        EXPECT_EQ(type(editor, grinning).echoes, std::vector<std::string>{grinning});
        EXPECT_EQ(type(editor, "z").keys, std::vector<Key>{Key::bell});
        EXPECT_EQ(type(editor, "\r").lines,
                  std::vector<std::string>{times(max_line_length - 1, character) + grinning});
    }
}

TEST(LineEditor, EraseTakesBackAWholeCharacterOfAnyLength) {
    LineEditor editor;
    type(editor, "Z" + e_diaeresis + euro + grinning);
    for (const std::string& left :
         {"Z" + e_diaeresis + euro, "Z" + e_diaeresis, std::string("Z"), std::string()}) {
        EXPECT_EQ(editor.feed(0x08), Key::erased);
        EXPECT_EQ(editor.typed(), left);
    }
    EXPECT_EQ(editor.feed(0x7f), Key::ignored);
    // A character cut short by the erase goes, and the erase takes back the one before it.
    type(editor, "a" + e_diaeresis + "\xe2\x82");
    EXPECT_EQ(editor.feed(0x7f), Key::erased);
    EXPECT_EQ(editor.typed(), "a");
    // What a prompt clears does not complete later.
    type(editor, "\xe2\x82");
    editor.clear();
    EXPECT_EQ(type(editor, "\xacz\r").lines, std::vector<std::string>{"z"});
}

// A password the sysop can set is exactly one a caller can type: a line the logon prompt keeps
// whole, of one character up to a full line.
TEST(LineEditor, APasswordCanBeSetExactlyWhenACallerCanTypeIt) {
    const std::string passwords[] = {
        "x",
        " ",
        "caf\xc3\xa9",
        e_diaeresis + euro + grinning,
        "nbsp\xc2\xa0",
        times(max_line_length, grinning),
        times(max_line_length + 1, "w"),
        times(max_line_length + 1, e_diaeresis),
        "",
        "tab\there",
        "rub\x7f",
        "back\x08",
        "two\rlines",
        "esc\x1b[2J",
        std::string("nul\0", 4),
        "lone\x80",
        "over\xc0\x80long",
        "sur\xed\xa0\x80rogate",
        "past\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "caf\xe9",
        "cut\xc3",
        "nel\xc2\x85",
        "csi\xc2\x9b",
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE("\"" + password + "\"");
        LineEditor editor;
        const bool typed_whole = !password.empty() && type(editor, password + "\r").lines ==
                                                          std::vector<std::string>{password};
        EXPECT_EQ(!Credentials::password_problem(password).has_value(), typed_whole);
    }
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
