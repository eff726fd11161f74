// The checks of the fuzz targets: a check that fails says what it found and aborts, so that
// libFuzzer keeps the input that made it fail (and a replay of the corpus fails its test).
#pragma once

#include <string>
#include <string_view>

namespace zantok::fuzzing {

[[noreturn]] void fuzz_fault(const std::string& what);

inline void require(bool holds, std::string_view what) {
    if (!holds)
        fuzz_fault(std::string(what));
}

// Fails showing both texts when they differ.
void require_equal(std::string_view found, std::string_view expected, std::string_view what);

// A text as a message shows it: in quotes, every byte outside printable ASCII as \xNN, cut after
// 300 bytes with its length said.
std::string shown(std::string_view bytes);

}  // namespace zantok::fuzzing
