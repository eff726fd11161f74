// How the commands show stored letters and night reports: text for the sysop, or JSON.
#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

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
// {"id","to","from","topic","date","time","flags","body"}.
nlohmann::json letter_json(Runtime& runtime, const StoredLetter& letter);
// {"user_id","class","days_left","credits"}.
nlohmann::json ledger_entry_json(const LedgerEntry& entry);
// "USER  CLASS  N days  N credits", texts made safe for the terminal.
std::string ledger_entry_line(const LedgerEntry& entry);
// JSON as every command prints it: indented, ASCII only, never failing on stray bytes.
void print_json(std::ostream& out, const nlohmann::json& value);

}  // namespace zantok::cli
