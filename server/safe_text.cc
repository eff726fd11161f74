// Texts from stored records made safe for the callers' terminals, and the line ends telnet
// carries.
#include "server/safe_text.h"

namespace zantok::server {

namespace {

// The length of the well-formed UTF-8 sequence that starts text[at], or 0 when none does there.
size_t utf8_length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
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

// How many bytes the character at text[at] takes, and whether it is a control character.
struct Piece {
    size_t length;
    bool control;
};

Piece piece_at(std::string_view text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80)
        return {1, c < 0x20 || c == 0x7f};
    const size_t length = utf8_length(text, at);
    if (length == 0)
        return {1, c <= 0x9f};
    return {length, length == 2 && c == 0xc2 && static_cast<unsigned char>(text[at + 1]) <= 0x9f};
}

}  // namespace

std::string for_caller(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Piece piece = piece_at(text, at);
        const char c = text[at];
        if (!piece.control || c == '\r' || c == '\n' || c == '\t')
            kept.append(text.substr(at, piece.length));
        at += piece.length;
    }
    return kept;
}

std::string network_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            out += "\r\n";
            ++at;
        } else if (c == '\r') {
            out += '\r';
            out += '\0';
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zantok::server
