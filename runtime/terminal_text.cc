// Texts made safe for a terminal: what the host shows of stored texts, files and messages can
// never drive the sysop's terminal (or a caller's).
#include "runtime/terminal_text.h"

#include <cstdio>

namespace zantok {

namespace {

// The length of the well-formed UTF-8 sequence that starts text[at], or 0 when none does there.
size_t utf8_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (lead > 0xf4 || length == 0 || at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
    const unsigned char second = byte(at + 1);
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
        return 0;  // overlong forms, surrogates, beyond U+10FFFF
    return length;
}

void append_escaped(std::string& shown, unsigned char c) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    shown += escaped;
}

struct Escaping {
    bool keep_layout = false;         // \n and \t as they are
    bool double_backslashes = false;  // so that an escape in the text is told from one made here
    bool escape_quotes = false;       // " as \", inside a quoted text
};

std::string made_safe(std::string_view text, Escaping how) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const TextPiece piece = text_piece_at(text, at);
            if (piece.control)
                for (size_t i = 0; i < piece.length; ++i)
                    append_escaped(shown, static_cast<unsigned char>(text[at + i]));
            else
                shown.append(text, at, piece.length);
            at += piece.length;
            continue;
        }
        if (how.keep_layout && (c == '\n' || c == '\t'))
            shown += static_cast<char>(c);
        else if (c < 0x20 || c == 0x7f)
            append_escaped(shown, c);
        else if (c == '\\' && how.double_backslashes)
            shown += "\\\\";
        else if (c == '"' && how.escape_quotes)
            shown += "\\\"";
        else
            shown += static_cast<char>(c);
        ++at;
    }
    return shown;
}

}  // namespace

TextPiece text_piece_at(std::string_view text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
        return {1, c < 0x20 || c == 0x7f};
    const size_t length = utf8_length(text, at);
    if (length == 0)
        return {1, c <= 0x9f};
    return {length, length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f};
}

std::string terminal_text(std::string_view text, bool keep_layout) {
    return made_safe(text, {.keep_layout = keep_layout, .double_backslashes = true});
}

std::string terminal_message(std::string_view message) {
    return made_safe(message, {.keep_layout = true});
}

// Appended piece by piece: GCC 12 takes a literal + string here for an overlapping copy.
std::string quoted_text(std::string_view text, size_t most_bytes) {
    std::string quoted = "\"";
    quoted +=
        made_safe(text.substr(0, most_bytes), {.double_backslashes = true, .escape_quotes = true});
    quoted += text.size() > most_bytes ? "...\"" : "\"";
    return quoted;
}

}  // namespace zantok
