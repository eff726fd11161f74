// Texts made safe for a terminal: what the host shows of stored texts, files and messages can
// never drive the sysop's terminal (or a caller's).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zantok {

// The character that starts at text[at]: how many bytes it takes, and whether it is a control
// character (C0, DEL, and C1 both as a raw byte 0x80 to 0x9f and as the UTF-8 of U+0080 to
// U+009F). A byte that starts no well-formed UTF-8 sequence is a piece of one byte.
struct TextPiece {
    size_t length;
    bool control;
};
TextPiece text_piece_at(std::string_view text, size_t at);

// A stored text made safe for the terminal: control characters and DEL as \xNN (\n and \t kept
// when keep_layout is true), backslashes doubled. The C1 controls count as control characters,
// both as raw bytes 0x80 to 0x9f and as the UTF-8 of U+0080 to U+009F; any other byte of 0x80
// and up stays as it is (UTF-8 and 8-bit texts alike).
std::string terminal_text(std::string_view text, bool keep_layout = false);

// An error message made safe for the terminal in the same way, keeping its line breaks and tabs
// and leaving its backslashes as they are (a message quotes its own texts).
std::string terminal_message(std::string_view message);

// A text as a message quotes it: in double quotes, made safe as by terminal_text, a double quote
// inside it as \", and cut after its first most_bytes bytes ("..." before the closing quote).
std::string quoted_text(std::string_view text, size_t most_bytes);

}  // namespace zantok
