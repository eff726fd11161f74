// The order of the keyed files' keys, as SQLite's NOCASE collation sorts them.
#pragma once

#include <algorithm>
#include <string_view>

#include "runtime/ascii_case.h"

namespace zantok {

// Negative, zero or positive as a sorts before, with or after b: bytes compared unsigned with A
// to Z taken for a to z, the shorter text first when one begins the other. This is SQLite's
// NOCASE whenever one of the two holds no NUL (NOCASE stops comparing at a NUL of the left one),
// as a key asked for never does.
inline int compare_nocase(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace zantok
