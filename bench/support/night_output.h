// What `zantok nightly` printed of a night: its counts, read back from the report it wrote, so
// that a benchmark knows it timed the night it meant to.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zantok::bench {

struct NightOutput {
    int64_t accounts_read = 0;
    int64_t letters = 0;    // sent, or for a preview that would be sent
    int64_t held_back = 0;  // by the ledger
};

// Reads the report's first line ("Night of D T: N accounts read, M letters sent." or "Preview
// of the night of ...") and its "Held back by the ledger (K)" line. A report of another shape is
// a std::runtime_error naming the file.
NightOutput read_night_output(const std::filesystem::path& report);

}  // namespace zantok::bench
