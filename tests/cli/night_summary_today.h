// The night's summary built whole in memory (nlohmann for JSON) from a report that holds every
// list: the form the streamed output must equal byte for byte.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/letter_output.h"
#include "cli/night_output.h"
#include "cli/reason_text.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "sysop/night_report.h"
#include "sysop/night_summary.h"

namespace zantok::testing::whole_report {

// The lines of a list's entries, as many as the options show, then how many more there are.
inline void print_list(std::ostream& out, const char* title, const std::vector<std::string>& lines,
                       const cli::SummaryOptions& options) {
    // The number in the title is the length of the whole list, even when fewer lines are shown. An
    // empty list ends its title without a colon, as in "Exempt by key (0)", and prints nothing
    // more.
    out << title << " (" << lines.size() << ")" << (lines.empty() ? "\n" : ":\n");
    // With every_name the cap is the list's own length, so the "more" line below cannot appear.
    // Otherwise the subtraction there is unsigned and needs its guard: a list shorter than
    // most_listed would wrap round to a huge number.
    const size_t most = options.every_name ? lines.size() : most_listed;
    for (size_t i = 0; i < std::min(most, lines.size()); ++i) out << "  " << lines[i] << "\n";
    if (lines.size() > most)
        out << "  ... and " << lines.size() - most << " more\n";
}

// The same of a list whose lines are rows of table, lined up over the rows shown.
inline void print_table_list(std::ostream& out, const char* title, cli::TextTable table,
                             const std::vector<std::vector<std::string>>& rows,
                             const cli::SummaryOptions& options) {
    const size_t most = options.every_name ? rows.size() : most_listed;
    // Only the rows that will be shown are measured, so a wide value in a row past the cap does
    // not widen the columns. The table is taken by value, which keeps these widths out of the
    // caller's table.
    for (size_t i = 0; i < std::min(most, rows.size()); ++i) table.measure(rows[i]);
    std::vector<std::string> lines;
    // Every row becomes a line, the unshown ones too, because print_list takes both the count in
    // the title and the number of "more" from the length of lines.
    for (const auto& row : rows) lines.push_back(table.line(row));
    print_list(out, title, lines, options);
}

// The reasons of the report's letters, one for each letter, when it told them for all of them.
inline std::vector<const DueReasons*> letter_reasons(const NightReport& report) {
    // These pointers reach into report.verdicts, so they hold only while the report lives and its
    // verdicts are not changed.
    std::vector<const DueReasons*> reasons;
    for (const UserVerdict& verdict : report.verdicts)
        if (verdict.kind == VerdictKind::letter && verdict.reasons.told)
            reasons.push_back(&verdict.reasons);
    // Reasons are paired with letters by position alone. With 3 letters and 2 told verdicts
    // nothing says which letter lacks its reasons, so all three get nullptr and the callers print
    // none, sooner than give a letter another's reasons.
    if (reasons.size() != report.letters.size())
        reasons.assign(report.letters.size(), nullptr);
    return reasons;
}

// Prints the counts, then the lists in a fixed order, and the letters in full last of all. The
// text printed without letter_bodies is therefore the exact beginning of the text printed with it.
inline void print_summary(std::ostream& out, Runtime& runtime, const NightReport& report,
                          const cli::SummaryOptions& options, const std::string& when) {
    out << (options.dry_run ? "Preview of the night of " : "Night of ") << when << ": "
        << night_counts(report, options.dry_run) << ".\n";
    const std::vector<const DueReasons*> reasons = letter_reasons(report);
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < report.letters.size(); ++i) {
        rows.push_back(cli::letter_row(runtime, report.letters[i]));
        // The reasons are one more cell at the end of the row; a letter without them has a row one
        // cell shorter.
        if (reasons[i])
            rows.back().push_back("-- " + cli::rules_text(*reasons[i]));
    }
    print_table_list(out, options.dry_run ? "Letters that would be sent" : "Letters sent",
                     cli::letter_table(), rows, options);
    std::vector<std::string> lines;
    for (const auto& name : report.held_back) lines.push_back(terminal_text(name));
    print_list(out, "Held back by the ledger", lines, options);
    // lines and rows serve one section after another and must be emptied before each is filled
    // again: a leftover entry would be counted and printed under the next title.
    lines.clear();
    for (const auto& name : report.exempt) lines.push_back(terminal_text(name));
    print_list(out, "Exempt by key", lines, options);
    lines.clear();
    rows.clear();
    for (const auto& entry : report.ledger_added) rows.push_back(cli::ledger_entry_row(entry));
    print_table_list(out, "Ledger entries added", cli::ledger_entry_table(), rows, options);
    rows.clear();
    for (const auto& entry : report.ledger_removed) rows.push_back(cli::ledger_entry_row(entry));
    print_table_list(out, "Ledger entries removed", cli::ledger_entry_table(), rows, options);
    lines.clear();
    for (const auto& refused : report.refused)
        lines.push_back(terminal_text(refused.addressee) + " (from " +
                        terminal_text(refused.sender) + ")");
    print_list(out, "Refused by the address check", lines, options);
    lines.clear();
    for (const auto& line : report.audit)
        lines.push_back(terminal_text(line.summary) +
                        (line.detail.empty() ? "" : " -- " + terminal_text(line.detail)));
    print_list(out, "Audit trail", lines, options);
    if (!options.letter_bodies)
        return;
    // The same cap as the list of letters above, so that the letters printed in full are just
    // those that have a line there.
    const size_t most = options.every_name ? report.letters.size() : most_listed;
    for (size_t i = 0; i < std::min(most, report.letters.size()); ++i) {
        out << "\n";
        if (reasons[i])
            out << "Why:   " << cli::rules_text(*reasons[i]) << "\n";
        cli::print_letter(out, runtime, report.letters[i]);
    }
}

// Gives each list whole, with no cap, and the names as the report holds them, without the
// terminal_text that print_summary puts them through.
inline nlohmann::json report_json(Runtime& runtime, const NightReport& report, bool dry_run,
                                  const std::string& date, const std::string& time) {
    const std::vector<const DueReasons*> reasons = letter_reasons(report);
    nlohmann::json letters = nlohmann::json::array();
    for (size_t i = 0; i < report.letters.size(); ++i) {
        nlohmann::json letter = cli::letter_json(runtime, report.letters[i]);
        // The key is left out when no reasons were told; it is never null or an empty list on that
        // account.
        if (reasons[i])
            letter["reasons"] = cli::reasons_json(*reasons[i]);
        letters.push_back(letter);
    }
    nlohmann::json added = nlohmann::json::array();
    for (const auto& entry : report.ledger_added) added.push_back(cli::ledger_entry_json(entry));
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& entry : report.ledger_removed)
        removed.push_back(cli::ledger_entry_json(entry));
    nlohmann::json refused = nlohmann::json::array();
    // Two pairs that each begin with a string are read by nlohmann as an object, {"from": ...,
    // "to": ...}, and not as an array of arrays.
    for (const auto& r : report.refused)
        refused.push_back({{"from", r.sender}, {"to", r.addressee}});
    nlohmann::json audit = nlohmann::json::array();
    for (const auto& line : report.audit)
        audit.push_back({{"date", line.date},
                         {"time", line.time},
                         {"summary", line.summary},
                         {"detail", line.detail}});
    // The key of the letter count tells a preview from a real night: letters_to_send when dry_run
    // is set, letters_sent when not. Only one of the two is present.
    return {{"dry_run", dry_run},
            {"date", date},
            {"time", time},
            {"accounts_read", report.accounts_read},
            {dry_run ? "letters_to_send" : "letters_sent", report.letters.size()},
            {"letters", letters},
            {"held_back", report.held_back},
            {"exempt", report.exempt},
            {"ledger_added", added},
            {"ledger_removed", removed},
            {"refused", refused},
            {"audit", audit}};
}

}  // namespace zantok::testing::whole_report
