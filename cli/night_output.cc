// What zantok nightly prints of a night, text or JSON, written as it is read from the night's
// lists, so that a night of any size is printed in the same memory.
#include "cli/night_output.h"

#include <ostream>

#include "cli/common.h"
#include "cli/json_object_output.h"
#include "cli/letter_output.h"
#include "cli/reason_text.h"
#include "sysop/night_summary.h"

namespace zantok::cli {

namespace {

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

    // Whether the next entry is shown; every entry is asked about.
    bool shows_next() {
        if (shown_ == most_)
            return false;
        ++shown_;
        return true;
    }

  private:
    std::ostream& out_;
    int64_t count_;
    int64_t most_;
    int64_t shown_ = 0;
};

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
        lists.for_each_letter_with_reasons(
            LetterParts::headers, [&](const StoredLetter& letter, const DueReasons* reasons) {
                if (!list.shows_next())
                    return;
                out << "  " << letter_line(runtime, letter);
                if (reasons != nullptr)
                    out << "  -- " << rules_text(*reasons);
                out << "\n";
            });
    }
    {
        ListText list(out, "Held back by the ledger", tally.held_back, every);
        lists.for_each_held_back([&](std::string_view name) {
            if (list.shows_next())
                out << "  " << terminal_text(name) << "\n";
        });
    }
    {
        ListText list(out, "Exempt by key", tally.exempt, every);
        lists.for_each_exempt([&](std::string_view name) {
            if (list.shows_next())
                out << "  " << terminal_text(name) << "\n";
        });
    }
    {
        ListText list(out, "Ledger entries added", tally.ledger_added, every);
        lists.for_each_ledger_added([&](const LedgerEntry& entry) {
            if (list.shows_next())
                out << "  " << ledger_entry_line(entry) << "\n";
        });
    }
    {
        ListText list(out, "Ledger entries removed", tally.ledger_removed, every);
        lists.for_each_ledger_removed([&](const LedgerEntry& entry) {
            if (list.shows_next())
                out << "  " << ledger_entry_line(entry) << "\n";
        });
    }
    {
        ListText list(out, "Refused by the address check", tally.refused, every);
        lists.for_each_refused([&](std::string_view sender, std::string_view addressee) {
            if (list.shows_next())
                out << "  " << terminal_text(addressee) << " (from " << terminal_text(sender)
                    << ")\n";
        });
    }
    {
        ListText list(out, "Audit trail", tally.audit, every);
        lists.for_each_audit([&](const AuditLine& line) {
            if (!list.shows_next())
                return;
            out << "  " << terminal_text(line.summary);
            if (!line.detail.empty())
                out << " -- " << terminal_text(line.detail);
            out << "\n";
        });
    }
    if (!options.letter_bodies)
        return;
    const int64_t most = every ? tally.letters : most_listed;
    int64_t shown = 0;
    lists.for_each_letter_with_reasons(LetterParts::whole,
                                       [&](const StoredLetter& letter, const DueReasons* reasons) {
                                           if (shown == most)
                                               return;
                                           ++shown;
                                           out << "\n";
                                           if (reasons != nullptr)
                                               out << "Why:   " << rules_text(*reasons) << "\n";
                                           print_letter(out, runtime, letter);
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
