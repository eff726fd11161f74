// The night's summary as zantok nightly printed it while the report held every list whole: text
// and JSON built in memory (nlohmann), the form the streamed output must equal byte for byte.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/letter_output.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "sysop/night_report.h"
#include "sysop/night_summary.h"

namespace zantok::testing::whole_report {

inline void print_names(std::ostream& out, const char* title,
                        const std::vector<std::string>& names) {
    out << title << " (" << names.size() << ")" << (names.empty() ? "\n" : ":\n");
    for (const auto& name : names) out << "  " << terminal_text(name) << "\n";
}

inline void print_entries(std::ostream& out, const char* title,
                          const std::vector<LedgerEntry>& entries) {
    out << title << " (" << entries.size() << ")" << (entries.empty() ? "\n" : ":\n");
    for (const auto& entry : entries) out << "  " << cli::ledger_entry_line(entry) << "\n";
}

inline void print_summary(std::ostream& out, Runtime& runtime, const NightReport& report,
                          bool dry_run, const std::string& when) {
    out << (dry_run ? "Preview of the night of " : "Night of ") << when << ": "
        << night_counts(report, dry_run) << ".\n";
    out << (dry_run ? "Letters that would be sent (" : "Letters sent (") << report.letters.size()
        << ")" << (report.letters.empty() ? "\n" : ":\n");
    for (const auto& letter : report.letters)
        out << "  " << cli::letter_line(runtime, letter) << "\n";
    print_names(out, "Held back by the ledger", report.held_back);
    print_names(out, "Exempt by key", report.exempt);
    print_entries(out, "Ledger entries added", report.ledger_added);
    print_entries(out, "Ledger entries removed", report.ledger_removed);
    out << "Refused by the address check (" << report.refused.size() << ")"
        << (report.refused.empty() ? "\n" : ":\n");
    for (const auto& refused : report.refused)
        out << "  " << terminal_text(refused.addressee) << " (from "
            << terminal_text(refused.sender) << ")\n";
    out << "Audit trail (" << report.audit.size() << ")" << (report.audit.empty() ? "\n" : ":\n");
    for (const auto& line : report.audit) {
        out << "  " << terminal_text(line.summary);
        if (!line.detail.empty())
            out << " -- " << terminal_text(line.detail);
        out << "\n";
    }
    if (dry_run) {
        for (const auto& letter : report.letters) {
            out << "\n";
            cli::print_letter(out, runtime, letter);
        }
    }
}

inline nlohmann::json report_json(Runtime& runtime, const NightReport& report, bool dry_run,
                                  const std::string& date, const std::string& time) {
    nlohmann::json letters = nlohmann::json::array();
    for (const auto& letter : report.letters) letters.push_back(cli::letter_json(runtime, letter));
    nlohmann::json added = nlohmann::json::array();
    for (const auto& entry : report.ledger_added) added.push_back(cli::ledger_entry_json(entry));
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& entry : report.ledger_removed)
        removed.push_back(cli::ledger_entry_json(entry));
    nlohmann::json refused = nlohmann::json::array();
    for (const auto& r : report.refused)
        refused.push_back({{"from", r.sender}, {"to", r.addressee}});
    nlohmann::json audit = nlohmann::json::array();
    for (const auto& line : report.audit)
        audit.push_back({{"summary", line.summary}, {"detail", line.detail}});
    return {{"dry_run", dry_run},
            {"date", date},
            {"time", time},
            {"accounts_read", report.accounts_read},
            {"letters_sent", report.letters.size()},
            {"letters", letters},
            {"held_back", report.held_back},
            {"exempt", report.exempt},
            {"ledger_added", added},
            {"ledger_removed", removed},
            {"refused", refused},
            {"audit", audit}};
}

}  // namespace zantok::testing::whole_report
