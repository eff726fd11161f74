// What zantok nightly prints of a night, text or JSON, written as it is read from the night's
// lists, so that a night of any size is printed in the same memory.
#include "cli/night_output.h"

#include <algorithm>
#include <ostream>

#include "cli/common.h"
#include "cli/json_object_output.h"
#include "cli/letter_output.h"
#include "cli/reason_text.h"
#include "sysop/night_summary.h"

namespace zantok::cli {

namespace {

// Thrown by a list's visitor once it has read every entry the list shows: the read ends there,
// so that a list of any length costs the reading of what is shown.
struct ShownEntriesRead {};

// A list's title and, as they come, the lines of its first entries; "... and N more" once the
// list is over.
class ListText {
  public:
    ListText(std::ostream& out, const char* title, int64_t count, bool every_name)
        : out_(out), count_(count), most_(every_name ? count : most_listed) {
        out_ << title << " (" << count << ")" << (count == 0 ? "\n" : ":\n");
    }
    ~ListText() {
        if (count_ > most_ && shown_ == most_)
            out_ << "  ... and " << count_ - most_ << " more\n";
    }
    ListText(const ListText&) = delete;
    ListText& operator=(const ListText&) = delete;

    // How many entries the list shows.
    int64_t most_shown() const { return std::min(count_, most_); }
    // Counts the next entry as shown, or ends the list's read (ShownEntriesRead) when the list
    // shows no more.
    void next_shown() {
        if (shown_ == most_)
            throw ShownEntriesRead{};
        ++shown_;
    }

  private:
    std::ostream& out_;
    int64_t count_;
    int64_t most_;
    int64_t shown_ = 0;
};

// Reads a list through read, as far as a visitor lets it go.
template <typename Read>
void read_shown(Read read) {
    try {
        read();
    } catch (const ShownEntriesRead&) {
    }
}

// The rows of a list's first entries (every_name: of all), measured for their table by a first
// read, then printed by a second, each line indented by two spaces.
template <typename ForEach, typename RowOf>
void print_aligned(std::ostream& out, TextTable table, ListText& list, ForEach for_each,
                   RowOf row_of) {
    const int64_t shown = list.most_shown();
    int64_t measured = 0;
    read_shown([&] {
        for_each([&](const auto&... entry) {
            if (measured++ == shown)
                throw ShownEntriesRead{};
            table.measure(row_of(entry...));
        });
    });
    read_shown([&] {
        for_each([&](const auto&... entry) {
            list.next_shown();
            out << "  " << table.line(row_of(entry...)) << "\n";
        });
    });
}

nlohmann::json text_json(std::string_view text) {
    return nlohmann::json(std::string(text));
}

}  // namespace

void write_night_text(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, const SummaryOptions& options,
                      const NightMomentText& when) {
    const bool every = options.every_name;
    out << (options.dry_run ? "Preview of the night of " : "Night of ") << when.date << " "
        << when.time << ": " << night_counts(tally.accounts_read, tally.letters, options.dry_run)
        << ".\n";
    {
        ListText list(out, options.dry_run ? "Letters that would be sent" : "Letters sent",
                      tally.letters, every);
        print_aligned(
            out, letter_table(), list,
            [&](const auto& visit) {
                lists.for_each_letter_with_reasons(LetterParts::headers, visit);
            },
            [&](const StoredLetter& letter, const DueReasons* reasons) {
                std::vector<std::string> row = letter_row(runtime, letter);
                if (reasons != nullptr)
                    row.push_back("-- " + rules_text(*reasons));
                return row;
            });
    }
    {
        ListText list(out, "Held back by the ledger", tally.held_back, every);
        read_shown([&] {
            lists.for_each_held_back([&](std::string_view name) {
                list.next_shown();
                out << "  " << terminal_text(name) << "\n";
            });
        });
    }
    {
        ListText list(out, "Exempt by key", tally.exempt, every);
        read_shown([&] {
            lists.for_each_exempt([&](std::string_view name) {
                list.next_shown();
                out << "  " << terminal_text(name) << "\n";
            });
        });
    }
    {
        ListText list(out, "Ledger entries added", tally.ledger_added, every);
        print_aligned(
            out, ledger_entry_table(), list,
            [&](const auto& visit) { lists.for_each_ledger_added(visit); },
            [](const LedgerEntry& entry) { return ledger_entry_row(entry); });
    }
    {
        ListText list(out, "Ledger entries removed", tally.ledger_removed, every);
        print_aligned(
            out, ledger_entry_table(), list,
            [&](const auto& visit) { lists.for_each_ledger_removed(visit); },
            [](const LedgerEntry& entry) { return ledger_entry_row(entry); });
    }
    {
        ListText list(out, "Refused by the address check", tally.refused, every);
        read_shown([&] {
            lists.for_each_refused([&](std::string_view sender, std::string_view addressee) {
                list.next_shown();
                out << "  " << terminal_text(addressee) << " (from " << terminal_text(sender)
                    << ")\n";
            });
        });
    }
    {
        ListText list(out, "Audit trail", tally.audit, every);
        read_shown([&] {
            lists.for_each_audit([&](const AuditLine& line) {
                list.next_shown();
                out << "  " << terminal_text(line.summary);
                if (!line.detail.empty())
                    out << " -- " << terminal_text(line.detail);
                out << "\n";
            });
        });
    }
    if (!options.letter_bodies)
        return;
    const int64_t most = every ? tally.letters : most_listed;
    int64_t shown = 0;
    read_shown([&] {
        lists.for_each_letter_with_reasons(
            LetterParts::whole, [&](const StoredLetter& letter, const DueReasons* reasons) {
                if (shown++ == most)
                    throw ShownEntriesRead{};
                out << "\n";
                if (reasons != nullptr)
                    out << "Why:   " << rules_text(*reasons) << "\n";
                print_letter(out, runtime, letter);
            });
    });
}

void write_night_json(std::ostream& out, Runtime& runtime, const NightTally& tally,
                      NightLists& lists, bool dry_run, const NightMomentText& when) {
    using AddElement = JsonObjectOutput::AddElement;
    JsonObjectOutput night(out);
    night.member("accounts_read", tally.accounts_read);
    night.array_member("audit", [&](const AddElement& add) {
        lists.for_each_audit([&](const AuditLine& line) {
            add(audit_entry_json({line.date, line.time, line.summary, line.detail}));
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
        lists.for_each_letter_with_reasons(
            LetterParts::whole, [&](const StoredLetter& letter, const DueReasons* reasons) {
                nlohmann::json element = letter_json(runtime, letter);
                if (reasons != nullptr)
                    element["reasons"] = reasons_json(*reasons);
                add(element);
            });
    });
    night.member(dry_run ? "letters_to_send" : "letters_sent", tally.letters);
    night.array_member("refused", [&](const AddElement& add) {
        lists.for_each_refused([&](std::string_view sender, std::string_view addressee) {
            add({{"from", text_json(sender)}, {"to", text_json(addressee)}});
        });
    });
    night.member("time", when.time);
    night.finish();
}

}  // namespace zantok::cli
