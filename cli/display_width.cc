// How many columns of a terminal a text takes, read as UTF-8 whatever the process's locale.
#include "cli/display_width.h"

#include <algorithm>
#include <iterator>

#include "cli/display_width_ranges.h"
#include "runtime/terminal_text.h"

namespace zantok::cli {
namespace {

// The code point of a well-formed UTF-8 sequence of two to four bytes.
char32_t code_point(std::string_view sequence) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(sequence[i]); };
    static constexpr unsigned char lead_bits[] = {0, 0, 0x1f, 0x0f, 0x07};
    char32_t value = byte(0) & lead_bits[sequence.size()];
    for (size_t i = 1; i < sequence.size(); ++i) value = (value << 6) | (byte(i) & 0x3f);
    return value;
}

template <size_t count>
bool within(const CodePointRange (&ranges)[count], char32_t c) {
    // The first range that does not end before c holds it, if any does.
    const CodePointRange* range = std::lower_bound(
        std::begin(ranges), std::end(ranges), c,
        [](const CodePointRange& candidate, char32_t wanted) { return candidate.last < wanted; });
    return range != std::end(ranges) && range->first <= c;
}

size_t columns_of(char32_t c) {
    if (within(zero_width_ranges, c))
        return 0;
    return within(double_width_ranges, c) ? 2 : 1;
}

}  // namespace

size_t display_width(std::string_view text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        const TextPiece piece = text_piece_at(text, at);
        if (!piece.control)
            width += piece.length == 1 ? 1 : columns_of(code_point(text.substr(at, piece.length)));
        at += piece.length;
    }
    return width;
}

}  // namespace zantok::cli
