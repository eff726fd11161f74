// The order of the keyed files' keys, as SQLite's NOCASE collation sorts them.
#pragma once

#include <string>
#include <string_view>

#include "runtime/ascii_case.h"

namespace zantok {

// text with A to Z turned into a to z, into a string kept for the purpose (its room is used
// again). Two folded texts compare as SQLite's NOCASE compares the texts (bytes unsigned, the
// shorter first when one begins the other), as long as one of the two holds no NUL (NOCASE stops
// comparing at a NUL of the left one): as a key asked for never does.
inline void fold_nocase(std::string_view text, std::string& into) {
    into.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) into[i] = ascii_lower(text[i]);
}

// Negative, zero or positive as a sorts before, with or after b; both folded by fold_nocase.
inline int compare_folded(std::string_view a, std::string_view b) {
    return a.compare(b);  // char_traits<char> compares bytes as unsigned char
}

}  // namespace zantok
