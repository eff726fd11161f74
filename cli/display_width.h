// How many columns of a terminal a text takes, read as UTF-8 whatever the process's locale (a
// command run from cron has none), so that tables line up for names like ZOË or 名前.
#pragma once

#include <cstddef>
#include <string_view>

namespace zantok::cli {

// The columns the text takes as a terminal shows it: a wide or fullwidth character (CJK, Hangul,
// most emoji) two, a combining mark or format character none, any other character one. A byte
// that starts no well-formed UTF-8 sequence is shown as one character (a replacement mark, or
// the byte's letter on an 8-bit terminal). Control characters count none: the text is meant to
// be one made safe for the terminal (terminal_text), which holds none.
size_t display_width(std::string_view text);

}  // namespace zantok::cli
