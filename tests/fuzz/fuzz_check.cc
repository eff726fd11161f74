// The checks of the fuzz targets: a failing one prints what it found and aborts.
#include "tests/fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>

namespace zantok::fuzzing {

void fuzz_fault(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void require_equal(std::string_view found, std::string_view expected, std::string_view what) {
    if (found == expected)
        return;
    // When one text is a prefix of the other, the loop stops at the shorter length: "ab" against
    // "abc" gives 2. The offset counts raw bytes, not escaped ones, and can lie past the part
    // shown() prints.
    size_t at = 0;
    while (at < found.size() && at < expected.size() && found[at] == expected[at]) ++at;
    fuzz_fault(std::string(what) + "\n  found:    " + shown(found) + "\n  expected: " +
               shown(expected) + "\n  first difference at byte " + std::to_string(at));
}

std::string shown(std::string_view bytes) {
    constexpr size_t most = 300;
    std::string out = "\"";
    // Unsigned, so that byte 0xE9 prints as \xe9; a signed char would widen to a negative int and
    // print as ffffffe9.
    for (unsigned char c : bytes.substr(0, most)) {
        // Escaping the backslash too keeps a literal \x41 in the text distinct from an escaped
        // byte.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    if (bytes.size() > most)
        out += " (" + std::to_string(bytes.size()) + " bytes in all)";
    return out;
}

}  // namespace zantok::fuzzing
