// The host's record layouts that the module reads: named offsets and widths, with size checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zantok {

// Little-endian field access at a byte offset; records are byte arrays, never structs.
inline uint16_t read_u16(const uint8_t* record, size_t offset) {
    return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}
inline int16_t read_i16(const uint8_t* record, size_t offset) {
    return static_cast<int16_t>(read_u16(record, offset));
}
inline uint32_t read_u32(const uint8_t* record, size_t offset) {
    return static_cast<uint32_t>(record[offset]) |
           (static_cast<uint32_t>(record[offset + 1]) << 8) |
           (static_cast<uint32_t>(record[offset + 2]) << 16) |
           (static_cast<uint32_t>(record[offset + 3]) << 24);
}
inline int32_t read_i32(const uint8_t* record, size_t offset) {
    return static_cast<int32_t>(read_u32(record, offset));
}
inline void write_u16(uint8_t* record, size_t offset, uint16_t value) {
    record[offset] = static_cast<uint8_t>(value);
    record[offset + 1] = static_cast<uint8_t>(value >> 8);
}
inline void write_u32(uint8_t* record, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void write_i16(uint8_t* record, size_t offset, int16_t value) {
    write_u16(record, offset, static_cast<uint16_t>(value));
}
inline void write_i32(uint8_t* record, size_t offset, int32_t value) {
    write_u32(record, offset, static_cast<uint32_t>(value));
}

struct FieldSpan {
    size_t offset;
    size_t width;
    constexpr size_t end() const { return offset + width; }
};

// One record of the host's account database, and the in-memory record of an on-line user.
namespace account_layout {
constexpr size_t size = 338;
constexpr FieldSpan user_id{0, 30};       // key 0, at most 29 characters
constexpr FieldSpan real_name{40, 30};    // at most 29 characters
constexpr FieldSpan user_keys{70, 120};   // runtime's own: keys the user holds, space-separated
constexpr FieldSpan class_name{256, 16};  // key 0 of the class database, at most 15 characters
constexpr FieldSpan time_today{272, 4};   // int32, seconds used today
constexpr FieldSpan days_left{276, 2};    // uint16
constexpr FieldSpan credits{280, 4};      // int32
static_assert(user_id.end() <= real_name.offset && real_name.end() <= user_keys.offset);
static_assert(user_keys.end() <= class_name.offset && class_name.end() <= time_today.offset);
static_assert(time_today.end() <= days_left.offset && days_left.end() <= credits.offset);
static_assert(credits.end() <= size);
}  // namespace account_layout

// One record of the class database bbsclas.dat, and the in-memory class record of an on-line user.
namespace class_layout {
constexpr size_t size = 1392;
constexpr FieldSpan name{0, 16};              // key 0, at most 15 characters
constexpr FieldSpan class_call_limit{80, 2};  // int16 minutes, -1 for none
constexpr FieldSpan class_day_limit{82, 2};   // int16 minutes, -1 for none
constexpr FieldSpan class_days{84, 2};        // int16, -1 exempts the class from the day rule
constexpr FieldSpan class_flags{95, 1};       // bit 0x10 is the credit bit
constexpr uint8_t credit_bit = 0x10;
constexpr FieldSpan class_keys{100, 256};  // runtime's own: keys the class grants, space-separated
static_assert(name.end() <= class_call_limit.offset && class_flags.end() <= class_keys.offset);
static_assert(class_keys.end() <= size);
}  // namespace class_layout

// One entry of the module's warned-users ledger zantok.dat, a keyed file of the host's database
// service: key 0 is the user-id. The module writes it; the host's tools read it back.
namespace ledger_layout {
constexpr const char* file_name = "zantok.dat";
constexpr size_t size = 52;
constexpr FieldSpan user_id{0, 30};  // key 0
constexpr FieldSpan class_name{30, 16};
constexpr FieldSpan days_left{46, 2};  // uint16
constexpr FieldSpan credits{48, 4};    // int32
static_assert(user_id.end() == class_name.offset && class_name.end() == days_left.offset);
static_assert(days_left.end() == credits.offset && credits.end() == size);
}  // namespace ledger_layout

// One record of the host's per-channel array.
namespace channel_layout {
constexpr size_t size = 41;
constexpr FieldSpan channel_state{0, 2};  // int16, one of the channel states below
constexpr FieldSpan call_time{14, 2};     // int16, quarter minutes used on this call
// On a 16-bit host this is a 32-bit far address of the in-memory class record. Here a native
// address would not fit the 41 bytes, so the runtime keeps a 32-bit host address in it, which
// HostServices::resolve_host_address turns into the class record.
constexpr FieldSpan channel_class{32, 4};
static_assert(channel_class.end() <= size);
}  // namespace channel_layout

// What a channel's channel_state holds. The monitor passes over a channel in any of the states 0
// to 3 (no user at work on it); any other value, this host's channel_online and whatever other
// host's own states (-1 among them), is a user at work. A record of zero bytes is a free channel.
constexpr int16_t channel_free = 0;
constexpr int16_t channel_logging_on = 1;      // a caller at the logon prompts
constexpr int16_t channel_logging_off = 2;     // a user on the way out
constexpr int16_t channel_sysop_reserved = 3;  // held for the sysop; no caller is put on it
constexpr int16_t channel_online = 4;          // a user logged on

// The header handed to the mail service with each letter.
namespace mail_header_layout {
constexpr size_t size = 670;
constexpr FieldSpan first_word{0, 2};
constexpr FieldSpan sender{18, 256};
constexpr FieldSpan addressee{274, 256};
constexpr FieldSpan topic{530, 51};
constexpr FieldSpan text_581{581, 57};
constexpr FieldSpan text_638{638, 13};
constexpr FieldSpan date{651, 2};  // PackedDate
constexpr FieldSpan time{653, 2};  // PackedTime
constexpr FieldSpan word_663{663, 2};
constexpr FieldSpan flags{665, 4};  // 32-bit flag bits
constexpr uint32_t flag_value = 16;
static_assert(flags.end() + 1 == size);
}  // namespace mail_header_layout

constexpr size_t mail_work_area_size = 518;

// A 16-bit date in MS-DOS packed form: bits 15-9 year-1980, 8-5 month, 4-0 day.
using PackedDate = uint16_t;
// A 16-bit time made and read only by the host (the runtime packs hours, minutes, seconds / 2).
using PackedTime = uint16_t;

}  // namespace zantok
