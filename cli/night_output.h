// What zantok nightly prints of a night, text or JSON, written as it is read from the night's
// lists, so that a night of any size is printed in the same memory.
#pragma once

#include <iosfwd>
#include <string>

#include "runtime/runtime.h"
#include "sysop/night_lists.h"
#include "sysop/night_report.h"

namespace zantok::cli {

// When the night ran, in the host's texts.
struct NightMomentText {
    std::string date;
    std::string time;
};

// The summary for the sysop: the counts, a line for each letter, each list, the night's audit
// entries; a preview (dry_run) then shows each letter in full.
void write_night_text(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, bool dry_run, const NightMomentText& when);
// The same as print_json prints one object of "accounts_read", "audit", "date", "dry_run",
// "exempt", "held_back", "ledger_added", "ledger_removed", "letters" (each in full),
// "letters_sent", "refused" and "time".
void write_night_json(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, bool dry_run, const NightMomentText& when);

}  // namespace zantok::cli
