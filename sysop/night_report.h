// What one night of the module did, gathered from the host calls it made, for the sysop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/record_layout.h"
#include "runtime/mail_store.h"
#include "runtime/night.h"
#include "runtime/runtime_observer.h"
#include "sysop/ledger_entry.h"

namespace zantok {

class Runtime;
class ReasonTellingHost;

struct RefusedLetter {
    std::string sender;
    std::string addressee;
};

// An audit entry written during the night, dated as the audit trail dated it.
struct AuditLine {
    std::string summary;
    std::string detail;
    std::string date{};  // YYYY-MM-DD
    std::string time{};  // HH:MM:SS
};

// Why the module found a user due: which rules' texts it composed the letter of, and what each
// rule compared. Told only by a night the module runs through a ReasonTellingHost (NightOptions::
// reasons); otherwise told is false and nothing else is set.
struct DueReasons {
    bool told = false;
    bool credits = false;      // the credit rule held
    bool days = false;         // the day rule held
    int32_t credits_left = 0;  // the account's credits, as the walk read them
    int32_t credit_threshold = 0;
    uint16_t days_left = 0;  // the account's days left, as the walk read them
    uint16_t day_threshold = 0;
    bool operator==(const DueReasons&) const = default;
};

// What the night did with a user whom a rule made due, or whom the exemption key let pass.
enum class VerdictKind { letter, held_back, refused, exempt };

struct UserVerdict {
    VerdictKind kind = VerdictKind::letter;
    std::string user_id{};
    std::string class_name{};
    DueReasons reasons{};                    // letter, held_back and refused
    int64_t letter_id = 0;                   // letter: the id the mail store gave it
    std::optional<LedgerEntry> warned{};     // held_back: the ledger entry that held it back
    std::string key{};                       // exempt: the exemption key
    KeyHolder key_holder = KeyHolder::none;  // exempt: whose keys held it
    bool operator==(const UserVerdict&) const = default;
};

// What one night did, gathered from the host calls the module made while it ran; nothing here
// judges an account by itself. Every list is held whole: for a small night, and for the tests.
struct NightReport {
    int64_t accounts_read = 0;           // accounts the walk brought into the snapshot
    std::vector<UserVerdict> verdicts;   // every letter, held-back, refused and exempt user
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
// holds them. What a sink throws stops the night, which is then not kept. A sink keeps nothing of
// what it does not override.
class NightSink {
  public:
    virtual ~NightSink() = default;
    virtual void held_back(std::string_view /*user_id*/) {}
    virtual void exempt(std::string_view /*user_id*/) {}
    // entry holds ledger_layout::size bytes, as the ledger stores them.
    virtual void ledger_added(const uint8_t* /*entry*/) {}
    virtual void ledger_removed(const uint8_t* /*entry*/) {}
    virtual void refused(std::string_view /*sender*/, std::string_view /*addressee*/) {}
    virtual void audit(const AuditLine& /*line*/) {}
    // Each user the night wrote to, held back, refused or let pass, in the order of the walk, once
    // the night has done with the user: after held_back, refused or exempt of the same user, and
    // for a letter once the mail store holds it.
    virtual void verdict(const UserVerdict& /*verdict*/) {}
};

// A sink that keeps nothing, for a night of which only the counts are wanted.
class CountingSink final : public NightSink {};

struct NightOptions {
    // Called after every progress_every accounts read, with the count so far.
    std::function<void(int64_t accounts_read)> progress;
    int64_t progress_every = 50000;
    // The host the module was started through, when that is a ReasonTellingHost: the verdicts then
    // tell why each user was due. Not owned.
    const ReasonTellingHost* reasons = nullptr;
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
