// The lists of one night's report, read back in the order the night heard them, from wherever
// they are kept: held whole in a NightReport, or spooled to private files as the night went.
#include "sysop/night_lists.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/record_layout.h"
#include "runtime/host_error.h"
#include "runtime/runtime.h"
#include "sysop/verdict_record.h"

namespace zantok {

// The first and last ids come from the ends of report.letters, so the list must be in the order of
// submission. Without letters both ids keep the defaults of NightTally, and front() is not called
// on an empty list.
NightTally tally_of(const NightReport& report) {
    NightTally tally;
    tally.accounts_read = report.accounts_read;
    tally.letters = static_cast<int64_t>(report.letters.size());
    if (!report.letters.empty()) {
        tally.first_letter_id = report.letters.front().id;
        tally.last_letter_id = report.letters.back().id;
    }
    tally.held_back = static_cast<int64_t>(report.held_back.size());
    tally.exempt = static_cast<int64_t>(report.exempt.size());
    tally.ledger_added = static_cast<int64_t>(report.ledger_added.size());
    tally.ledger_removed = static_cast<int64_t>(report.ledger_removed.size());
    tally.refused = static_cast<int64_t>(report.refused.size());
    tally.audit = static_cast<int64_t>(report.audit.size());
    return tally;
}

// The letters are held whole, so the parts asked for make no difference.
void HeldNightLists::for_each_letter(LetterParts, const LetterVisitor& visit) {
    for (const StoredLetter& letter : report_.letters) visit(letter);
}
void HeldNightLists::for_each_held_back(const NameVisitor& visit) {
    for (const std::string& name : report_.held_back) visit(name);
}
void HeldNightLists::for_each_exempt(const NameVisitor& visit) {
    for (const std::string& name : report_.exempt) visit(name);
}
void HeldNightLists::for_each_ledger_added(const EntryVisitor& visit) {
    for (const LedgerEntry& entry : report_.ledger_added) visit(entry);
}
void HeldNightLists::for_each_ledger_removed(const EntryVisitor& visit) {
    for (const LedgerEntry& entry : report_.ledger_removed) visit(entry);
}
void HeldNightLists::for_each_refused(const PairVisitor& visit) {
    for (const RefusedLetter& letter : report_.refused) visit(letter.sender, letter.addressee);
}
void HeldNightLists::for_each_audit(const AuditVisitor& visit) {
    for (const AuditLine& line : report_.audit) visit(line);
}
// Verdicts and letters are matched by position, not by id: the nth told letter verdict goes with
// the nth letter. That needs one for each letter, so with 5 letters and 4 told verdicts every
// visit gets a null pointer. The pointers lead into report_ and copy nothing.
void HeldNightLists::for_each_letter_with_reasons(LetterParts, const LetterReasonVisitor& visit) {
    std::vector<const DueReasons*> reasons;
    for (const UserVerdict& verdict : report_.verdicts)
        if (verdict.kind == VerdictKind::letter && verdict.reasons.told)
            reasons.push_back(&verdict.reasons);
    const bool told = reasons.size() == report_.letters.size();
    for (size_t i = 0; i < report_.letters.size(); ++i)
        visit(report_.letters[i], told ? reasons[i] : nullptr);
}

namespace {

// The names must stand in the order of the List values, which index them unchecked; a new list
// needs its name at the same place.
const char* list_name(int list) {
    static const char* const names[] = {
        "the night's held-back users",       "the night's exempt users",
        "the night's new ledger entries",    "the night's forgotten ledger entries",
        "the night's refused letters",       "the night's audit entries",
        "the reasons of the night's letters"};
    return names[list];
}

// An audit line's date and time go before its summary, each after a byte that gives its length.
std::string stamped_summary(const AuditLine& line) {
    std::string stamped;
    // A length must fit in one byte, so a part over 255 bytes is cut to the 255 its length byte
    // says. A date and a time of 8 bytes each put 18 bytes before the summary, which needs no
    // length as it runs to the end.
    for (const std::string* part : {&line.date, &line.time}) {
        stamped.push_back(static_cast<char>(std::min<size_t>(part->size(), 255)));
        stamped.append(*part, 0, 255);
    }
    return stamped + line.summary;
}

AuditLine unstamped(std::string_view stamped, std::string_view detail, const char* where) {
    std::string parts[2];
    for (std::string& part : parts) {
        // The cast to uint8_t matters where char is signed: a length of 200 would otherwise turn
        // into a huge size_t. An empty rest counts as length 0 and fails the test below, which
        // asks for the length byte as well.
        const size_t length = stamped.empty() ? 0 : static_cast<uint8_t>(stamped.front());
        if (stamped.size() < 1 + length)
            throw HostError(std::string("the private file for ") + where +
                            " holds an entry without its date and time");
        part = stamped.substr(1, length);
        stamped.remove_prefix(1 + length);
    }
    return {std::string(stamped), std::string(detail), parts[0], parts[1]};
}

std::string_view entry_bytes(const uint8_t* entry) {
    return std::string_view(reinterpret_cast<const char*>(entry), ledger_layout::size);
}

}  // namespace

// The file is made with the first record, so a list that nothing was added to has none. read takes
// that as an empty list, and for_each_letter_with_reasons as a night without told reasons.
void SpooledNight::add(List list, std::string_view first, std::string_view second) {
    std::unique_ptr<SpoolFile>& spool = spools_[list];
    if (!spool)
        spool = std::make_unique<SpoolFile>(list_name(list));
    spool->write_record(first, second);
}

void SpooledNight::read(List list, const PairVisitor& visit) {
    if (spools_[list])
        spools_[list]->for_each_record(visit);
}

// decode_ledger_entry reads at fixed offsets and is given no length, so the size is tested before
// the bytes are handed over.
void SpooledNight::read_entries(List list, const EntryVisitor& visit) {
    read(list, [&](std::string_view bytes, std::string_view) {
        if (bytes.size() != ledger_layout::size)
            throw HostError(std::string("the private file for ") + list_name(list) +
                            " holds a record of " + std::to_string(bytes.size()) +
                            " bytes, not a ledger entry");
        visit(decode_ledger_entry(reinterpret_cast<const uint8_t*>(bytes.data())));
    });
}

void SpooledNight::held_back(std::string_view user_id) {
    add(held_back_list, user_id);
}
void SpooledNight::exempt(std::string_view user_id) {
    add(exempt_list, user_id);
}
void SpooledNight::ledger_added(const uint8_t* entry) {
    add(added_list, entry_bytes(entry));
}
void SpooledNight::ledger_removed(const uint8_t* entry) {
    add(removed_list, entry_bytes(entry));
}
void SpooledNight::refused(std::string_view sender, std::string_view addressee) {
    add(refused_list, sender, addressee);
}
void SpooledNight::audit(const AuditLine& line) {
    add(audit_list, stamped_summary(line), line.detail);
}
// Records are kept in the order of the calls, and for_each_letter_with_reasons needs that order to
// follow the letter ids.
void SpooledNight::verdict(const UserVerdict& verdict) {
    if (verdict.kind != VerdictKind::letter || !verdict.reasons.told)
        return;
    const VerdictRecord record = encode_verdict(verdict);
    add(reasons_list, record.first, record.second);
}

// The letters are not spooled: they come from the mail store by the range of ids in tally_. The
// count is compared after the walk, so a visitor may have seen letters before the error comes. For
// ids 101 to 103 and a tally of 3, a missing 102 gives a count of 2 and a HostError.
void SpooledNight::for_each_letter(LetterParts parts, const LetterVisitor& visit) {
    if (tally_.letters == 0)
        return;
    int64_t found = 0;
    runtime_.mail().for_each_letter_between(
        tally_.first_letter_id, tally_.last_letter_id,
        [&](const StoredLetter& letter) {
            ++found;
            visit(letter);
        },
        parts);
    // The ids of one night follow one another; any gap or stranger would make the report false.
    if (found != tally_.letters)
        throw HostError("the night's letters cannot be read back: it submitted " +
                        std::to_string(tally_.letters) + ", and mail.dat holds " +
                        std::to_string(found) + " with ids from " +
                        std::to_string(tally_.first_letter_id) + " to " +
                        std::to_string(tally_.last_letter_id));
}
void SpooledNight::for_each_held_back(const NameVisitor& visit) {
    read(held_back_list, [&](std::string_view name, std::string_view) { visit(name); });
}
void SpooledNight::for_each_exempt(const NameVisitor& visit) {
    read(exempt_list, [&](std::string_view name, std::string_view) { visit(name); });
}
void SpooledNight::for_each_ledger_added(const EntryVisitor& visit) {
    read_entries(added_list, visit);
}
void SpooledNight::for_each_ledger_removed(const EntryVisitor& visit) {
    read_entries(removed_list, visit);
}
void SpooledNight::for_each_refused(const PairVisitor& visit) {
    read(refused_list, visit);
}
void SpooledNight::for_each_audit(const AuditVisitor& visit) {
    read(audit_list, [&](std::string_view stamped, std::string_view detail) {
        visit(unstamped(stamped, detail, list_name(audit_list)));
    });
}

void SpooledNight::for_each_letter_with_reasons(LetterParts parts,
                                                const LetterReasonVisitor& visit) {
    if (!spools_[reasons_list]) {
        NightLists::for_each_letter_with_reasons(parts, visit);
        return;
    }
    // Every letter has its verdict, spooled in the order of submission; a batch of them is read
    // beside the letters of the same ids, so that neither list is held whole.
    std::vector<std::pair<int64_t, DueReasons>> batch;
    batch.reserve(letters_per_batch);
    int64_t paired = 0;
    // Reads the mail store from the batch's first id to its last and steps through both in
    // parallel, which needs both in rising order of id. Full batches are read while the walk over
    // the reasons file is still going on.
    const auto read_batch = [&] {
        if (batch.empty())
            return;
        size_t next = 0;
        runtime_.mail().for_each_letter_between(
            batch.front().first, batch.back().first,
            [&](const StoredLetter& letter) {
                // The first test keeps the index inside the batch. With reasons for 101 and 103, a
                // letter 102 in the store stops the walk.
                if (next == batch.size() || batch[next].first != letter.id)
                    throw HostError(
                        "the night's letters cannot be read beside their reasons: "
                        "mail.dat holds letter " +
                        std::to_string(letter.id) + " where the night sent none");
                // The pointer leads into batch, which is cleared after this walk, so a visitor
                // must copy reasons it wants to keep.
                visit(letter, &batch[next].second);
                ++next;
            },
            parts);
        // Letters missing at the end of the range call no visitor, so they show here: reasons for
        // 101 to 103 beside letters 101 and 102 leave next at 2 of 3.
        if (next != batch.size())
            throw HostError("the night's letters cannot be read beside their reasons: letter " +
                            std::to_string(batch[next].first) + " is not in mail.dat");
        paired += static_cast<int64_t>(batch.size());
        batch.clear();
    };
    read(reasons_list, [&](std::string_view first, std::string_view second) {
        UserVerdict verdict = decode_verdict(first, second, list_name(reasons_list));
        batch.emplace_back(verdict.letter_id, verdict.reasons);
        // Were a batch 1000 letters, 2500 would make two full ones here and leave 500 for the call
        // after the walk.
        if (batch.size() == letters_per_batch)
            read_batch();
    });
    read_batch();
    // Each batch checks just its own range of ids, so a letter without told reasons that lies
    // after the last batch or between two shows up only in this total.
    if (paired != tally_.letters)
        throw HostError("the night's letters cannot be read beside their reasons: it submitted " +
                        std::to_string(tally_.letters) + ", and told the reasons of " +
                        std::to_string(paired));
}

}  // namespace zantok
