// Letter case as the host compares names and keys: ASCII letters only, as SQLite's NOCASE does.
#pragma once

#include <string>
#include <string_view>

namespace zantok {

// text with a to z turned into A to Z; every other byte as it is.
inline std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace zantok
