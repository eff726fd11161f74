// How the commands show stored letters, night reports and audit entries: text for the sysop, or
// JSON.
#include "cli/letter_output.h"

#include <ostream>

#include "cli/common.h"

namespace zantok::cli {

// Turns stored letters, ledger entries and audit entries into terminal text, table rows or JSON.
// The text forms pass stored strings through terminal_text, while the JSON builders keep them as
// stored and leave escaping to the dump in print_json. Each one-line form puts the cells of its
// row function through a fresh table, so a line and a table row show the same cells.
std::string sent_text(Runtime& runtime, const StoredLetter& letter) {
    // Asked for in a statement of its own, so the date call comes before the time call; inside one
    // expression their order would be open.
    std::string date = runtime.date_text(letter.date);
    return date + " " + runtime.time_text(letter.time);
}

void print_letter(std::ostream& out, Runtime& runtime, const StoredLetter& letter) {
    const std::string rule(60, '-');
    out << "Letter " << letter.id << "\n"
        << "From:  " << terminal_text(letter.sender) << "\n"
        << "To:    " << terminal_text(letter.addressee) << "\n"
        << "Topic: " << terminal_text(letter.topic) << "\n"
        << "Sent:  " << sent_text(runtime, letter) << "\n"
        << "Flags: " << letter.flags << "\n"
        << rule << "\n"
        << terminal_text(letter.body, true);
    // "Hi" and "Hi\n" print alike, and an empty body adds no blank line. The empty test must stay
    // first, since back() needs at least one character.
    if (!letter.body.empty() && letter.body.back() != '\n')
        out << "\n";
    out << rule << "\n";
}

// A line alone is its table's row unmeasured: its cells parted by two spaces, without padding.
std::string letter_line(Runtime& runtime, const StoredLetter& letter) {
    return letter_table().line(letter_row(runtime, letter));
}

TextTable letter_table() {
    return TextTable({{""}, {""}, {""}, {""}, {""}});
}

std::vector<std::string> letter_row(Runtime& runtime, const StoredLetter& letter) {
    return {terminal_text(letter.addressee), "\"" + terminal_text(letter.topic) + "\"",
            sent_text(runtime, letter), "flags " + std::to_string(letter.flags)};
}

nlohmann::json letter_json(Runtime& runtime, const StoredLetter& letter) {
    std::string date = runtime.date_text(letter.date);
    std::string time = runtime.time_text(letter.time);
    // A braced list whose elements are all pairs led by a string becomes a JSON object, not an
    // array. Its keys are kept sorted, so the dump starts with "body", whatever the order here.
    return {{"id", letter.id},       {"to", letter.addressee}, {"from", letter.sender},
            {"topic", letter.topic}, {"date", date},           {"time", time},
            {"flags", letter.flags}, {"body", letter.body}};
}

nlohmann::json ledger_entry_json(const LedgerEntry& entry) {
    return {{"user_id", entry.user_id},
            {"class", entry.class_name},
            {"days_left", entry.days_left},
            {"credits", entry.credits}};
}

std::string ledger_entry_line(const LedgerEntry& entry) {
    return ledger_entry_table().line(ledger_entry_row(entry));
}

TextTable ledger_entry_table() {
    return TextTable({{""}, {""}, {"", true}, {"", true}});
}

// The unit is part of the cell: 12 days left and 300 credits give "12 days" and "300 credits".
std::vector<std::string> ledger_entry_row(const LedgerEntry& entry) {
    return {terminal_text(entry.user_id), terminal_text(entry.class_name),
            std::to_string(entry.days_left) + " days", std::to_string(entry.credits) + " credits"};
}

nlohmann::json audit_entry_json(const AuditEntry& entry) {
    return {{"date", entry.date},
            {"time", entry.time},
            {"summary", entry.summary},
            {"detail", entry.detail}};
}

TextTable audit_table() {
    return TextTable({{""}, {""}, {""}});
}

std::vector<std::string> audit_entry_row(const AuditEntry& entry) {
    return {terminal_text(entry.date) + " " + terminal_text(entry.time),
            terminal_text(entry.summary), terminal_text(entry.detail)};
}

// JsonArrayOutput and JsonObjectOutput pass the same dump settings to match these bytes, so a
// change here must be made there too. The replace handler keeps invalid UTF-8 from throwing.
void print_json(std::ostream& out, const nlohmann::json& value) {
    out << value.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace zantok::cli
