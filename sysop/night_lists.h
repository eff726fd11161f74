// The lists of one night's report, read back in the order the night heard them, from wherever
// they are kept: held whole in a NightReport, or spooled to private files as the night went.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "runtime/mail_store.h"
#include "sysop/night_report.h"
#include "sysop/spool_file.h"

namespace zantok {

class Runtime;

using NameVisitor = std::function<void(std::string_view name)>;
using EntryVisitor = std::function<void(const LedgerEntry& entry)>;
// A refused letter's sender and addressee.
using PairVisitor = std::function<void(std::string_view first, std::string_view second)>;
using AuditVisitor = std::function<void(const AuditLine& line)>;
// A letter, and why its user was due: null when the night told no reasons.
using LetterReasonVisitor =
    std::function<void(const StoredLetter& letter, const DueReasons* reasons)>;

// Each list of a night, from the start every time it is asked for.
class NightLists {
  public:
    virtual ~NightLists() = default;
    virtual void for_each_letter(LetterParts parts, const LetterVisitor& visit) = 0;
    virtual void for_each_held_back(const NameVisitor& visit) = 0;
    virtual void for_each_exempt(const NameVisitor& visit) = 0;
    virtual void for_each_ledger_added(const EntryVisitor& visit) = 0;
    virtual void for_each_ledger_removed(const EntryVisitor& visit) = 0;
    virtual void for_each_refused(const PairVisitor& visit) = 0;
    virtual void for_each_audit(const AuditVisitor& visit) = 0;
    // The letters as for_each_letter hands them, each with the reasons of its verdict; by default,
    // for lists that keep none, with none.
    virtual void for_each_letter_with_reasons(LetterParts parts, const LetterReasonVisitor& visit) {
        for_each_letter(parts, [&](const StoredLetter& letter) { visit(letter, nullptr); });
    }
};

// The tally of a report held whole.
NightTally tally_of(const NightReport& report);

// The lists of a report held whole; the letters with their bodies, whatever the parts asked, and
// with the reasons of the report's letter verdicts when it told them for every letter.
class HeldNightLists final : public NightLists {
  public:
    explicit HeldNightLists(const NightReport& report) : report_(report) {}
    void for_each_letter(LetterParts parts, const LetterVisitor& visit) override;
    void for_each_held_back(const NameVisitor& visit) override;
    void for_each_exempt(const NameVisitor& visit) override;
    void for_each_ledger_added(const EntryVisitor& visit) override;
    void for_each_ledger_removed(const EntryVisitor& visit) override;
    void for_each_refused(const PairVisitor& visit) override;
    void for_each_audit(const AuditVisitor& visit) override;
    void for_each_letter_with_reasons(LetterParts parts, const LetterReasonVisitor& visit) override;

  private:
    const NightReport& report_;
};

// The night's lists written to private temporary files (SpoolFile) as the night goes, each made
// when its first record comes, so that a night of any size takes the same memory; the letters
// are the mail store's, read by the range of ids the night submitted, and can be read only while
// the store holds them (inside the night's transaction, for a preview). The reasons of the letter
// verdicts that tell them are spooled too, and read back beside the letters a batch at a time.
// Read the lists only once the night's routine has returned.
class SpooledNight final : public NightSink, public NightLists {
  public:
    explicit SpooledNight(Runtime& runtime) : runtime_(runtime) {}

    // The night's letters, once its tally is known.
    void set_tally(const NightTally& tally) { tally_ = tally; }

    void held_back(std::string_view user_id) override;
    void exempt(std::string_view user_id) override;
    void ledger_added(const uint8_t* entry) override;
    void ledger_removed(const uint8_t* entry) override;
    void refused(std::string_view sender, std::string_view addressee) override;
    void audit(const AuditLine& line) override;
    void verdict(const UserVerdict& verdict) override;

    void for_each_letter(LetterParts parts, const LetterVisitor& visit) override;
    void for_each_held_back(const NameVisitor& visit) override;
    void for_each_exempt(const NameVisitor& visit) override;
    void for_each_ledger_added(const EntryVisitor& visit) override;
    void for_each_ledger_removed(const EntryVisitor& visit) override;
    void for_each_refused(const PairVisitor& visit) override;
    void for_each_audit(const AuditVisitor& visit) override;
    void for_each_letter_with_reasons(LetterParts parts, const LetterReasonVisitor& visit) override;

    // Letters read from the mail store at once beside their spooled reasons.
    static constexpr size_t letters_per_batch = 1024;

  private:
    enum List {
        held_back_list,
        exempt_list,
        added_list,
        removed_list,
        refused_list,
        audit_list,
        reasons_list
    };
    void add(List list, std::string_view first, std::string_view second = {});
    void read(List list, const PairVisitor& visit);
    void read_entries(List list, const EntryVisitor& visit);

    Runtime& runtime_;
    NightTally tally_;
    std::array<std::unique_ptr<SpoolFile>, 7> spools_;
};

}  // namespace zantok
