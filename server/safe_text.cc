// Texts from stored records made safe for the callers' terminals, and the line ends telnet
// carries.
#include "server/safe_text.h"

#include "runtime/terminal_text.h"

namespace zantok::server {

// Two independent passes, each building a new string: one filters out control pieces, the other
// rewrites line ends. The filter moves by whole pieces, so a control character of several bytes is
// dropped entire.
std::string for_caller(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const TextPiece piece = text_piece_at(text, at);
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
            // Steps over the LF already written with its CR; otherwise "a\r\nb" would gain a
            // second CR LF.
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
