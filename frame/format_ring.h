// The FormatRing: formatted texts in one rotating 4096-byte block that nobody frees.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace zantok {

extern const int16_t ring_capacity;  // 2048
extern char* ring_storage;           // 2 x ring_capacity bytes, obtained on first use
extern char* ring_position;
extern int16_t ring_used;

// Formats into the ring and returns the text; it stays intact until the writing comes back.
const char* ring_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* ring_format_list(const char* format, va_list arguments)
    __attribute__((format(printf, 1, 0)));

void reset_format_ring_state();

}  // namespace zantok
