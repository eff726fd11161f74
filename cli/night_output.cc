// What zantok nightly prints of a night, text or JSON, written as it is read from the night's
// lists, so that a night of any size is printed in the same memory.
#include "cli/night_output.h"

#include <ostream>

#include "cli/common.h"
#include "cli/json_object_output.h"
#include "cli/letter_output.h"
#include "sysop/night_summary.h"

namespace zantok::cli {

namespace {

void write_title(std::ostream& out, const char* title, int64_t count) {
    out << title << " (" << count << ")" << (count == 0 ? "\n" : ":\n");
}

void write_names(std::ostream& out, const char* title, int64_t count,
                 const std::function<void(const NameVisitor&)>& each) {
    write_title(out, title, count);
    each([&](std::string_view name) { out << "  " << terminal_text(name) << "\n"; });
}

void write_entries(std::ostream& out, const char* title, int64_t count,
                   const std::function<void(const EntryVisitor&)>& each) {
    write_title(out, title, count);
    each([&](const LedgerEntry& entry) { out << "  " << ledger_entry_line(entry) << "\n"; });
}

nlohmann::json text_json(std::string_view text) {
    return nlohmann::json(std::string(text));
}

}  // namespace

void write_night_text(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, bool dry_run, const NightMomentText& when) {
    out << (dry_run ? "Preview of the night of " : "Night of ") << when.date << " " << when.time
        << ": " << night_counts(tally.accounts_read, tally.letters, dry_run) << ".\n";
    write_title(out, dry_run ? "Letters that would be sent" : "Letters sent", tally.letters);
    lists.for_each_letter(LetterParts::headers, [&](const StoredLetter& letter) {
        out << "  " << letter_line(runtime, letter) << "\n";
    });
    write_names(out, "Held back by the ledger", tally.held_back,
                [&](const NameVisitor& visit) { lists.for_each_held_back(visit); });
    write_names(out, "Exempt by key", tally.exempt,
                [&](const NameVisitor& visit) { lists.for_each_exempt(visit); });
    write_entries(out, "Ledger entries added", tally.ledger_added,
                  [&](const EntryVisitor& visit) { lists.for_each_ledger_added(visit); });
    write_entries(out, "Ledger entries removed", tally.ledger_removed,
                  [&](const EntryVisitor& visit) { lists.for_each_ledger_removed(visit); });
    write_title(out, "Refused by the address check", tally.refused);
    lists.for_each_refused([&](std::string_view sender, std::string_view addressee) {
        out << "  " << terminal_text(addressee) << " (from " << terminal_text(sender) << ")\n";
    });
    write_title(out, "Audit trail", tally.audit);
    lists.for_each_audit([&](std::string_view summary, std::string_view detail) {
        out << "  " << terminal_text(summary);
        if (!detail.empty())
            out << " -- " << terminal_text(detail);
        out << "\n";
    });
    if (dry_run)
        lists.for_each_letter(LetterParts::whole, [&](const StoredLetter& letter) {
            out << "\n";
            print_letter(out, runtime, letter);
        });
}

void write_night_json(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, bool dry_run, const NightMomentText& when) {
    using AddElement = JsonObjectOutput::AddElement;
    JsonObjectOutput night(out);
    night.member("accounts_read", tally.accounts_read);
    night.array_member("audit", [&](const AddElement& add) {
        lists.for_each_audit([&](std::string_view summary, std::string_view detail) {
            add({{"summary", text_json(summary)}, {"detail", text_json(detail)}});
        });
    });
    night.member("date", when.date);
    night.member("dry_run", dry_run);
    night.array_member("exempt", [&](const AddElement& add) {
        lists.for_each_exempt([&](std::string_view name) { add(text_json(name)); });
    });
    night.array_member("held_back", [&](const AddElement& add) {
        lists.for_each_held_back([&](std::string_view name) { add(text_json(name)); });
    });
    night.array_member("ledger_added", [&](const AddElement& add) {
        lists.for_each_ledger_added(
            [&](const LedgerEntry& entry) { add(ledger_entry_json(entry)); });
    });
    night.array_member("ledger_removed", [&](const AddElement& add) {
        lists.for_each_ledger_removed(
            [&](const LedgerEntry& entry) { add(ledger_entry_json(entry)); });
    });
    night.array_member("letters", [&](const AddElement& add) {
        lists.for_each_letter(LetterParts::whole, [&](const StoredLetter& letter) {
            add(letter_json(runtime, letter));
        });
    });
    night.member("letters_sent", tally.letters);
    night.array_member("refused", [&](const AddElement& add) {
        lists.for_each_refused([&](std::string_view sender, std::string_view addressee) {
            add({{"from", text_json(sender)}, {"to", text_json(addressee)}});
        });
    });
    night.member("time", when.time);
    night.finish();
}

}  // namespace zantok::cli
