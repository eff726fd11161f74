// The host's own NOCASE collation: SQLite's order for the keyed files and the mail store, found
// in fewer steps.
#include "runtime/nocase_collation.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/host_error.h"

namespace zantok {
namespace {

using Word = uint64_t;
constexpr int word_size = sizeof(Word);
constexpr Word each_byte(uint8_t byte) {
    return Word{0x0101010101010101} * byte;
}
constexpr Word high_bits = each_byte(0x80);
constexpr Word low_seven_bits = each_byte(0x7f);

// Memory order is byte order, whatever the machine's: the first byte of the eight is the one
// to decide first.
Word load_word(const unsigned char* bytes) {
    Word word;
    std::memcpy(&word, bytes, word_size);
    return word;
}

int first_byte_set(Word word) {
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(word) / 8;
    else
        return std::countl_zero(word) / 8;
}

// Bit 0x80 of each byte of word that is zero, and no other bit. The sum of the low seven bits
// and 0x7f carries into bit 0x80 exactly when one of them is set, and stays within its byte.
Word zero_bytes(Word word) {
    return ~(((word & low_seven_bits) + low_seven_bits) | word) & high_bits;
}

// Bit 0x20 of each byte of word that is an ASCII letter of either case, and no other bit. The
// byte with bit 0x20 set lies between 'a' and 'z' for letters only, when it is below 0x80: within
// its low seven bits, adding 0x80 - 'a' sets bit 0x80 from 'a' on, and adding 0x80 - 'z' - 1 from
// '{' on.
Word letters(Word word) {
    const Word seven = (word | each_byte(0x20)) & low_seven_bits;
    const Word from_a = seven + each_byte(0x80 - 'a');
    const Word past_z = seven + each_byte(0x80 - 'z' - 1);
    return ((from_a ^ past_z) & ~word & high_bits) >> 2;
}

int lower(unsigned char byte) {
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

// What seldom happens is kept out of line, so that the common path spills no registers.

// SQLite's comparison of the first length bytes, ignoring case: zero, or the difference of the
// folded bytes where a holds a NUL or the two differ. For texts shorter than a word.
[[gnu::noinline]] int compare_bytes(const unsigned char* a, const unsigned char* b, int length) {
    for (int at = 0; at < length; ++at) {
        if (a[at] == 0 || lower(a[at]) != lower(b[at]))
            return lower(a[at]) - lower(b[at]);
    }
    return 0;
}

// The same, eight bytes at a time from at (length at least eight): for texts that differ in case
// before anything decides. Two bytes are alike when they are equal, or when they differ in bit
// 0x20 alone and are letters. The last word ends at the length and may begin among bytes compared
// already, which were alike and held no NUL in a: the first to decide in it is a new one.
[[gnu::noinline]] int compare_words_ignoring_case(const unsigned char* a, const unsigned char* b,
                                                  int at, int length) {
    for (;; at += word_size) {
        at = std::min(at, length - word_size);
        const Word a_word = load_word(a + at);
        const Word differences = a_word ^ load_word(b + at);
        if (const Word stops = (differences & ~letters(a_word)) | zero_bytes(a_word); stops != 0) {
            const int stop = at + first_byte_set(stops);
            return lower(a[stop]) - lower(b[stop]);
        }
        if (at + word_size == length)
            return 0;
    }
}

// As compare_words_ignoring_case, where keys mostly part: at the first byte that differs at all,
// which then mostly decides; only a difference in case sends the rest to the slower comparison.
int compare_words(const unsigned char* a, const unsigned char* b, int length) {
    for (int at = 0;; at += word_size) {
        at = std::min(at, length - word_size);
        const Word a_word = load_word(a + at);
        if (const Word stops = (a_word ^ load_word(b + at)) | zero_bytes(a_word); stops != 0) {
            const int first = at + first_byte_set(stops);
            const int a_byte = lower(a[first]);
            const int b_byte = lower(b[first]);
            if (a_byte != b_byte || a_byte == 0)
                return a_byte - b_byte;
            return compare_words_ignoring_case(a, b, first + 1, length);
        }
        if (at + word_size == length)
            return 0;
    }
}

// A null text, as SQLite's comparison orders it: before any other.
[[gnu::noinline]] int compare_null(const void* a, int a_length, const void* b, int b_length) {
    if (a != b)
        return a == nullptr ? -1 : 1;
    return a_length - b_length;
}

int nocase_collation(void*, int a_length, const void* a, int b_length, const void* b) {
    return compare_nocase(a, a_length, b, b_length);
}

}  // namespace

int compare_nocase(const void* a_text, int a_length, const void* b_text, int b_length) {
    if (a_text == nullptr || b_text == nullptr) [[unlikely]]
        return compare_null(a_text, a_length, b_text, b_length);
    const auto* a = static_cast<const unsigned char*>(a_text);
    const auto* b = static_cast<const unsigned char*>(b_text);
    const int length = std::min(a_length, b_length);
    const int result =
        length < word_size ? compare_bytes(a, b, length) : compare_words(a, b, length);
    return result != 0 ? result : a_length - b_length;
}

void register_nocase_collation(sqlite3* db, const std::string& file) {
    const int result =
        sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, nocase_collation, nullptr);
    if (result != SQLITE_OK)
        throw HostError(file + ": the host's NOCASE collation cannot replace SQLite's own: " +
                        (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result)));
}

}  // namespace zantok
