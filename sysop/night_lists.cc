// The lists of one night's report, read back in the order the night heard them, from wherever
// they are kept: held whole in a NightReport, or spooled to private files as the night went.
#include "sysop/night_lists.h"

#include <string>

#include "host/record_layout.h"
#include "runtime/host_error.h"
#include "runtime/runtime.h"

namespace zantok {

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
void HeldNightLists::for_each_audit(const PairVisitor& visit) {
    for (const AuditLine& line : report_.audit) visit(line.summary, line.detail);
}

namespace {

const char* list_name(int list) {
    static const char* const names[] = {
        "the night's held-back users",    "the night's exempt users",
        "the night's new ledger entries", "the night's forgotten ledger entries",
        "the night's refused letters",    "the night's audit entries"};
    return names[list];
}

std::string_view entry_bytes(const uint8_t* entry) {
    return std::string_view(reinterpret_cast<const char*>(entry), ledger_layout::size);
}

}  // namespace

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
void SpooledNight::audit(std::string_view summary, std::string_view detail) {
    add(audit_list, summary, detail);
}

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
void SpooledNight::for_each_audit(const PairVisitor& visit) {
    read(audit_list, visit);
}

}  // namespace zantok
