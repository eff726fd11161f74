// Who is due tonight and why: the verdicts of a night the module runs through a ReasonTellingHost,
// counted, and spooled to a private file as the night goes so that they are read back only once
// it is over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sysop/night_report.h"
#include "sysop/spool_file.h"

namespace zantok {

// The users of a night by verdict and reason.
struct DueCounts {
    int64_t letters = 0;       // every letter, its reasons told or not
    int64_t credits_only = 0;  // letters whose user only the credit rule made due
    int64_t days_only = 0;     // only the day rule
    int64_t both = 0;          // both rules
    int64_t held_back = 0;     // due, but held back by the ledger
    int64_t refused = 0;       // due, but the address check refused the letter
    int64_t exempt_own = 0;    // the exemption key among the account's own keys
    int64_t exempt_class = 0;  // the exemption key granted by the account's class
    int64_t exempt() const { return exempt_own + exempt_class; }
    bool operator==(const DueCounts&) const = default;
};

// Which verdicts a DueList keeps to be read back: none (it only counts), the letters, or every
// verdict (letters, held back, refused and exempt).
enum class DueScope { counts, letters, everyone };

// A NightSink that counts every verdict and spools those of its scope, in the order of the walk
// (the account database's key order). A night that tells no reasons counts its letters as neither
// rule's (only in letters): run it through a ReasonTellingHost.
class DueList final : public NightSink {
  public:
    explicit DueList(DueScope scope) : scope_(scope) {}

    void verdict(const UserVerdict& verdict) override;

    const DueCounts& counts() const { return counts_; }
    // The verdicts kept, from the first every time; read them once the night is over.
    void for_each(const std::function<void(const UserVerdict& verdict)>& visit);

  private:
    DueScope scope_;
    DueCounts counts_;
    std::unique_ptr<SpoolFile> spool_;
};

}  // namespace zantok
