// The night's counts in the words the sysop reads them: what the nightly verb and the running
// board both say of a night.
#pragma once

#include <cstdint>
#include <string>

#include "sysop/night_report.h"

namespace zantok {

// "17 accounts read, 4 letters sent", or for a preview "..., 4 letters would be sent; nothing was
// kept".
std::string night_counts(int64_t accounts_read, int64_t letters, bool preview = false);
std::string night_counts(const NightReport& report, bool preview = false);

// Entries of one of the night's lists a summary names before it counts the rest ("... and N
// more"): the nightly verb's text and the running board's night event alike.
inline constexpr int64_t most_listed = 20;

}  // namespace zantok
