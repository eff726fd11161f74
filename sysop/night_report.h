// What one night of the module did, gathered from the host calls it made, for the sysop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
// judges an account by itself. Every list is held whole: for a small night, and for the tests.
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

// How many of each the night heard of, and which letters it submitted: a night's letters take
// the ids from first_letter_id to last_letter_id, one after another (none when letters is 0).
struct NightTally {
    int64_t accounts_read = 0;
    int64_t letters = 0;
    int64_t first_letter_id = 0;
    int64_t last_letter_id = 0;
    int64_t held_back = 0;
    int64_t exempt = 0;
    int64_t ledger_added = 0;
    int64_t ledger_removed = 0;
    int64_t refused = 0;
    int64_t audit = 0;
};

// Where the night's report puts each name and entry it hears of, as the night goes; the order of
// the calls of each kind is the night's. Letters are only counted (NightTally): the mail store
// holds them. What a sink throws stops the night, which is then not kept.
class NightSink {
  public:
    virtual ~NightSink() = default;
    virtual void held_back(std::string_view user_id) = 0;
    virtual void exempt(std::string_view user_id) = 0;
    // entry holds ledger_layout::size bytes, as the ledger stores them.
    virtual void ledger_added(const uint8_t* entry) = 0;
    virtual void ledger_removed(const uint8_t* entry) = 0;
    virtual void refused(std::string_view sender, std::string_view addressee) = 0;
    virtual void audit(std::string_view summary, std::string_view detail) = 0;
};

// A sink that keeps nothing, for a night of which only the counts are wanted.
class CountingSink final : public NightSink {
  public:
    void held_back(std::string_view) override {}
    void exempt(std::string_view) override {}
    void ledger_added(const uint8_t*) override {}
    void ledger_removed(const uint8_t*) override {}
    void refused(std::string_view, std::string_view) override {}
    void audit(std::string_view, std::string_view) override {}
};

struct NightOptions {
    // Called after every progress_every accounts read, with the count so far.
    std::function<void(int64_t accounts_read)> progress;
    int64_t progress_every = 50000;
};

// How a watched night ends: kept as run_atomic_night keeps it, or rolled back as a preview is
// (run_preview_night).
enum class NightEnd { kept, rolled_back };

// Runs the night, handing sink what it hears, and returns its tally. before_end, when given, runs
// with the tally inside the night's transaction once the module's routine has returned (the
// night's letters are still there to be read, kept or not); what it throws fails the night. Kept,
// the night returns only once it is stored, and is rolled back when anything throws; rolled back,
// it never is stored. A failure is passed on after the rollback.
NightTally run_watched_night(Runtime& runtime, NightSink& sink, const NightOptions& options,
                             NightEnd end,
                             const std::function<void(const NightTally&)>& before_end = {});

// Runs the night as run_atomic_night does (kept whole or not at all, a failure passed on) and
// reports what it did, every list held whole. The letters are read back within the night's own
// transaction, so that once the night is kept nothing is left that could fail.
NightReport run_night(Runtime& runtime, const NightOptions& options = {});

}  // namespace zantok
