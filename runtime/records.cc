// Account and class records as the runtime fills and reads them: fields to bytes and back.
#include "runtime/records.h"

#include <algorithm>
#include <cstring>

namespace zantok {

// Turns account and class fields into fixed-size record bytes and back, placing each field by its
// span in the layout. Encoding starts from a zeroed record and cuts texts to leave room for a
// closing NUL; decoding reads a text up to its first NUL or the field's full width. Both
// directions must use the same fields and integer widths, or a record would not survive the round
// trip.
std::string field_text(const uint8_t* record, FieldSpan field) {
    return std::string(field_view(record, field));
}

std::string_view field_view(const uint8_t* record, FieldSpan field) {
    const char* start = reinterpret_cast<const char*>(record + field.offset);
    // A text that fills its field without a NUL ends at the field's width instead of running into
    // the next field. No record size is known here, so the whole field must lie within the record.
    return {start, strnlen(start, field.width)};
}

std::string_view field_view(const uint8_t* record, size_t size, FieldSpan field) {
    // Without this test, a size smaller than the offset would make the subtraction below wrap
    // around to a huge count.
    if (size <= field.offset)
        return {};
    const char* start = reinterpret_cast<const char*>(record + field.offset);
    // For a field of width 16 at offset 40 in a record of 45 bytes, at most 5 bytes are looked at.
    return {start, strnlen(start, std::min(field.width, size - field.offset))};
}

void put_field_text(uint8_t* record, FieldSpan field, const std::string& text) {
    // One byte is kept for the NUL, so a field of width 30 takes 29 characters.
    size_t length = std::min(text.size(), field.width - 1);
    // Clearing the full width first supplies the NUL and leaves nothing of an earlier, longer text
    // behind.
    memset(record + field.offset, 0, field.width);
    memcpy(record + field.offset, text.data(), length);
}

RecordBytes encode_account(const AccountFields& fields) {
    RecordBytes record(account_layout::size, 0);
    put_field_text(record.data(), account_layout::user_id, fields.user_id);
    put_field_text(record.data(), account_layout::real_name, fields.real_name);
    put_field_text(record.data(), account_layout::user_keys, fields.keys);
    put_field_text(record.data(), account_layout::class_name, fields.class_name);
    write_i32(record.data(), account_layout::time_today.offset, fields.time_today);
    write_u16(record.data(), account_layout::days_left.offset, fields.days_left);
    write_i32(record.data(), account_layout::credits.offset, fields.credits);
    return record;
}

AccountFields decode_account(const uint8_t* record) {
    AccountFields fields;
    fields.user_id = field_text(record, account_layout::user_id);
    fields.real_name = field_text(record, account_layout::real_name);
    fields.keys = field_text(record, account_layout::user_keys);
    fields.class_name = field_text(record, account_layout::class_name);
    fields.time_today = read_i32(record, account_layout::time_today.offset);
    fields.days_left = read_u16(record, account_layout::days_left.offset);
    fields.credits = read_i32(record, account_layout::credits.offset);
    return fields;
}

RecordBytes encode_class(const ClassFields& fields) {
    RecordBytes record(class_layout::size, 0);
    put_field_text(record.data(), class_layout::name, fields.name);
    write_i16(record.data(), class_layout::class_call_limit.offset, fields.call_limit);
    write_i16(record.data(), class_layout::class_day_limit.offset, fields.day_limit);
    write_i16(record.data(), class_layout::class_days.offset, fields.class_days);
    // The byte's other bits are written as 0: a class decoded and encoded again keeps credit_bit
    // alone.
    record[class_layout::class_flags.offset] = fields.credit_bit ? class_layout::credit_bit : 0;
    put_field_text(record.data(), class_layout::class_keys, fields.keys);
    return record;
}

ClassFields decode_class(const uint8_t* record) {
    ClassFields fields;
    fields.name = field_text(record, class_layout::name);
    fields.call_limit = read_i16(record, class_layout::class_call_limit.offset);
    fields.day_limit = read_i16(record, class_layout::class_day_limit.offset);
    fields.class_days = read_i16(record, class_layout::class_days.offset);
    fields.credit_bit = (record[class_layout::class_flags.offset] & class_layout::credit_bit) != 0;
    fields.keys = field_text(record, class_layout::class_keys);
    return fields;
}

}  // namespace zantok
