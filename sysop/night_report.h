// What one night of the module did, gathered from the host calls it made, for the sysop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/mail_store.h"
#include "runtime/night.h"
#include "sysop/ledger_entry.h"

namespace zantok {

class Runtime;

struct RefusedLetter {
    std::string sender;
    std::string addressee;
};

struct AuditLine {
    std::string summary;
    std::string detail;
};

// What one night did, gathered from the host calls the module made while it ran; nothing here
// judges an account by itself.
struct NightReport {
    int64_t accounts_read = 0;           // accounts the walk brought into the snapshot
    std::vector<StoredLetter> letters;   // submitted (and kept), in order of submission
    std::vector<std::string> held_back;  // due, but their ledger entry held the letter back
    std::vector<std::string> exempt;     // holders of the exemption key, skipped
    std::vector<LedgerEntry> ledger_removed;
    std::vector<LedgerEntry> ledger_added;
    std::vector<RefusedLetter> refused;  // letters the mail service's address check refused
    std::vector<AuditLine> audit;        // audit entries written during the night
};

struct NightOptions {
    // Called after every progress_every accounts read, with the count so far.
    std::function<void(int64_t accounts_read)> progress;
    int64_t progress_every = 50000;
};

// Runs the night as run_atomic_night does (kept whole or not at all, a failure passed on) and
// reports what it did. The letters are read back within the night's own transaction, so that
// once the night is kept nothing is left that could fail.
NightReport run_night(Runtime& runtime, const NightOptions& options = {});

}  // namespace zantok
