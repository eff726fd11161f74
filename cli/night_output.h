// What zantok nightly prints of a night, text or JSON, written as it is read from the night's
// lists, so that a night of any size is printed in the same memory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "runtime/runtime.h"
#include "sysop/night_lists.h"
#include "sysop/night_report.h"
#include "sysop/night_summary.h"

namespace zantok::cli {

// When the night ran, in the host's texts.
struct NightMomentText {
    std::string date;
    std::string time;
};

// How much of the night the summary shows.
struct SummaryOptions {
    bool dry_run = false;        // a preview: nothing of the night was kept
    bool every_name = false;     // every entry of each list, not the first most_listed
    bool letter_bodies = false;  // each letter listed, in full, after the lists
};

// The summary for the sysop: the counts; each list (letters one a line, with the reasons of a
// preview's letters; held back, exempt, the ledger's changes, refused letters, audit entries),
// the first most_listed entries of each and then how many more; with letter_bodies, each letter
// listed in full (after the reasons of a preview's).
void write_night_text(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, const SummaryOptions& options,
                      const NightMomentText& when);
// The same as print_json prints one object of "accounts_read", "audit" (each with "date",
// "detail", "summary" and "time"), "date", "dry_run", "exempt", "held_back", "ledger_added",
// "ledger_removed", "letters" (each in full, a preview's with its "reasons"), "letters_sent" for a
// kept night or "letters_to_send" for a preview, "refused" and "time"; every list whole.
void write_night_json(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, bool dry_run, const NightMomentText& when);

}  // namespace zantok::cli
