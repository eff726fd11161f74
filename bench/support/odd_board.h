// A board made to meet what the generated one never does, so that the whole-night SQL block is
// shown to do the night's work there too: classes without a record, letter files with CR LF,
// control characters and names in small letters, an empty day file, texts of ZANTOK.MCV with
// control characters in them, and letters flagged.
#pragma once

#include <filesystem>

namespace zantok::bench {

// Changes bbs, a demo board laid out by zantok init with generated accounts: removes the class
// records LIFETIME, PAYASYOUGO and SYSOP (their members keep the class name), rewrites
// PREMIUM.LOW and adds DAY2.LOW, day4.low and an empty DAY5.LOW, puts control characters into
// entries 17 to 20 and turns on entry 12. A board of another shape is a std::runtime_error.
void make_board_odd(const std::filesystem::path& bbs);

}  // namespace zantok::bench
