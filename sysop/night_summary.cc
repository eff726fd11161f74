// The night's counts in the words the sysop reads them: what the nightly verb and the running
// board both say of a night.
#include "sysop/night_summary.h"

namespace zantok {

std::string night_counts(const NightReport& report, bool preview) {
    const size_t letters = report.letters.size();
    return std::to_string(report.accounts_read) +
           (report.accounts_read == 1 ? " account" : " accounts") + " read, " +
           std::to_string(letters) + (letters == 1 ? " letter" : " letters") +
           (preview ? " would be sent; nothing was kept" : " sent");
}

}  // namespace zantok
