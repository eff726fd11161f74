// Account and class records as the runtime fills and reads them: fields to bytes and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/record_layout.h"

namespace zantok {

using RecordBytes = std::vector<uint8_t>;

// Every member has a default, so that designated initializers may name only what they set.
struct AccountFields {
    std::string user_id{};     // at most 29 characters
    std::string real_name{};   // at most 29 characters
    std::string class_name{};  // at most 15 characters
    uint16_t days_left = 0;
    int32_t credits = 0;
    std::string keys{};      // space-separated
    int32_t time_today = 0;  // seconds used today
};

struct ClassFields {
    std::string name{};      // at most 15 characters
    int16_t class_days = 0;  // -1: the class's days never run out
    bool credit_bit = false;
    int16_t call_limit = -1;  // minutes per call, -1 for none
    int16_t day_limit = -1;   // minutes per day, -1 for none
    std::string keys{};       // space-separated keys the class grants
};

// The texts must already fit their fields (the importers check); longer ones are cut.
RecordBytes encode_account(const AccountFields& fields);
AccountFields decode_account(const uint8_t* record);
RecordBytes encode_class(const ClassFields& fields);
ClassFields decode_class(const uint8_t* record);

// The NUL-terminated text of a record field.
std::string field_text(const uint8_t* record, FieldSpan field);
// The same without a copy: valid as long as the record.
std::string_view field_view(const uint8_t* record, FieldSpan field);
// The same of a record of size bytes, which may end before the field does: what it lacks reads
// as NULs, as in a record read into a cleared buffer.
std::string_view field_view(const uint8_t* record, size_t size, FieldSpan field);
void put_field_text(uint8_t* record, FieldSpan field, const std::string& text);

}  // namespace zantok
