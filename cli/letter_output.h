// How the commands show stored letters, night reports and audit entries: text for the sysop, or
// JSON.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/text_table.h"
#include "runtime/audit_trail.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"

namespace zantok::cli {

// The host's texts of a letter's date and time, "date time".
std::string sent_text(Runtime& runtime, const StoredLetter& letter);
// The letter in full: its header lines, then the body with its line breaks; every stored text
// made safe for the terminal.
void print_letter(std::ostream& out, Runtime& runtime, const StoredLetter& letter);
// One line: addressee, topic, date and time, flags.
std::string letter_line(Runtime& runtime, const StoredLetter& letter);
// The letters' table, without headings, and a letter as its row: the cells of letter_line. The
// table has a fifth column, for what a caller tells of each letter after them.
TextTable letter_table();
std::vector<std::string> letter_row(Runtime& runtime, const StoredLetter& letter);
// {"id","to","from","topic","date","time","flags","body"}.
nlohmann::json letter_json(Runtime& runtime, const StoredLetter& letter);
// {"user_id","class","days_left","credits"}.
nlohmann::json ledger_entry_json(const LedgerEntry& entry);
// "USER  CLASS  N days  N credits", texts made safe for the terminal.
std::string ledger_entry_line(const LedgerEntry& entry);
// The ledger entries' table, without headings, the days and credits to the right, and an entry as
// its row: the cells of ledger_entry_line.
TextTable ledger_entry_table();
std::vector<std::string> ledger_entry_row(const LedgerEntry& entry);
// {"date","time","summary","detail"}, wherever an audit entry is shown.
nlohmann::json audit_entry_json(const AuditEntry& entry);
// The audit entries' table, without headings: "date time", summary, detail. Its rows are those of
// audit_entry_row.
TextTable audit_table();
// An entry as a row of audit_table, texts made safe for the terminal.
std::vector<std::string> audit_entry_row(const AuditEntry& entry);
// JSON as every command prints it: indented, ASCII only, never failing on stray bytes.
void print_json(std::ostream& out, const nlohmann::json& value);

}  // namespace zantok::cli
