// The night's counts in the words the sysop reads them: what the nightly verb and the running
// board both say of a night.
#include "sysop/night_summary.h"

namespace zantok {

std::string night_counts(int64_t accounts_read, int64_t letters, bool preview) {
    return std::to_string(accounts_read) + (accounts_read == 1 ? " account" : " accounts") +
           " read, " + std::to_string(letters) + (letters == 1 ? " letter" : " letters") +
           (preview ? " would be sent; nothing was kept" : " sent");
}

std::string night_counts(const NightReport& report, bool preview) {
    return night_counts(report.accounts_read, static_cast<int64_t>(report.letters.size()), preview);
}

}  // namespace zantok
