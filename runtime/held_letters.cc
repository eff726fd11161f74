// Letters of a night held back to be written to the mail store many in one statement.
#include "runtime/held_letters.h"

#include <cstring>

#include "host/record_layout.h"
#include "runtime/records.h"

namespace zantok {

namespace {

void assign_field(std::string& text, const uint8_t* header, FieldSpan field) {
    const auto* start = reinterpret_cast<const char*>(header + field.offset);
    text.assign(start, strnlen(start, field.width));
}

void bind_text(sqlite3_stmt* insert, int parameter, const std::string& text) {
    sqlite3_bind_text(insert, parameter, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

void HeldLetters::hold(const uint8_t* header, const char* body) {
    StoredLetter& letter = letters_[count_];
    letter.id = next_id();
    ++count_;
    assign_field(letter.sender, header, mail_header_layout::sender);
    assign_field(letter.addressee, header, mail_header_layout::addressee);
    assign_field(letter.topic, header, mail_header_layout::topic);
    letter.date = read_u16(header, mail_header_layout::date.offset);
    letter.time = read_u16(header, mail_header_layout::time.offset);
    letter.flags = read_u32(header, mail_header_layout::flags.offset);
    letter.body.assign(body);
}

void HeldLetters::bind(sqlite3_stmt* insert, int first_parameter, size_t index) const {
    const StoredLetter& letter = letters_[index];
    sqlite3_bind_int64(insert, first_parameter, letter.id);
    bind_text(insert, first_parameter + 1, letter.sender);
    bind_text(insert, first_parameter + 2, letter.addressee);
    bind_text(insert, first_parameter + 3, letter.topic);
    sqlite3_bind_int(insert, first_parameter + 4, letter.date);
    sqlite3_bind_int(insert, first_parameter + 5, letter.time);
    sqlite3_bind_int64(insert, first_parameter + 6, static_cast<int64_t>(letter.flags));
    bind_text(insert, first_parameter + 7, letter.body);
}

}  // namespace zantok
