// Letters of a night held back to be written to the mail store many in one statement.
#include "runtime/held_letters.h"

#include "host/record_layout.h"
#include "runtime/records.h"

namespace zantok {

namespace {

// SQLITE_STATIC makes SQLite keep the pointer and not copy the bytes, so text must stay unchanged
// until the statement has run or is bound anew.
void bind_text(sqlite3_stmt* insert, int parameter, const std::string& text) {
    sqlite3_bind_text(insert, parameter, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

}  // namespace

// There is no bounds check here: the caller must have emptied a full() holder first, as slot 64
// lies past the array.
void HeldLetters::hold(const uint8_t* header, const char* body) {
    StoredLetter& letter = letters_[count_];
    // Taken before count_ grows, since next_id() adds it: with first_id_ 100 and two letters held,
    // the third gets 102.
    letter.id = next_id();
    ++count_;
    letter.sender.assign(field_view(header, mail_header_layout::sender));
    letter.addressee.assign(field_view(header, mail_header_layout::addressee));
    letter.topic.assign(field_view(header, mail_header_layout::topic));
    letter.date = read_u16(header, mail_header_layout::date.offset);
    letter.time = read_u16(header, mail_header_layout::time.offset);
    letter.flags = read_u32(header, mail_header_layout::flags.offset);
    letter.body.assign(body);
}

// Parameters count from 1, so in a statement of rows alone index 2 starts at 1 + 2 * 8 = 17 and
// its body is 24.
void HeldLetters::bind(sqlite3_stmt* insert, int first_parameter, size_t index) const {
    const StoredLetter& letter = letters_[index];
    sqlite3_bind_int64(insert, first_parameter, letter.id);
    bind_text(insert, first_parameter + 1, letter.sender);
    bind_text(insert, first_parameter + 2, letter.addressee);
    bind_text(insert, first_parameter + 3, letter.topic);
    sqlite3_bind_int(insert, first_parameter + 4, letter.date);
    sqlite3_bind_int(insert, first_parameter + 5, letter.time);
    // Bound as 64 bits because flags with the top bit set would turn negative in sqlite3_bind_int.
    sqlite3_bind_int64(insert, first_parameter + 6, static_cast<int64_t>(letter.flags));
    bind_text(insert, first_parameter + 7, letter.body);
}

}  // namespace zantok
