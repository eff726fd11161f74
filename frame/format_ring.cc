// The FormatRing: texts formatted one behind the other in a block obtained once and kept.
#include "frame/format_ring.h"

#include <cstdio>

#include "host/host_services.h"

namespace zantok {

const int16_t ring_capacity = 2048;
char* ring_storage = nullptr;
char* ring_position = nullptr;
int16_t ring_used = 0;

const char* ring_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const char* text = ring_format_list(format, arguments);
    va_end(arguments);
    return text;
}

const char* ring_format_list(const char* format, va_list arguments) {
    if (ring_storage == nullptr) {
        ring_storage = static_cast<char*>(host().obtain_memory(2 * ring_capacity));
        ring_position = ring_storage;
        ring_used = 0;
    }
    char* text = ring_position;
    // The formatting is held to the room left in the block: a text too long for it is cut, and
    // its length is then what was stored, so the position never leaves the block.
    int32_t room = static_cast<int32_t>(ring_storage + 2 * ring_capacity - ring_position);
    int32_t length = vsnprintf(text, static_cast<size_t>(room), format, arguments);
    if (length < 0) {
        text[0] = '\0';
        length = 0;
    }
    if (length > room - 1)
        length = room - 1;
    ring_used = static_cast<int16_t>(ring_used + length + 1);
    if (ring_used > ring_capacity) {
        ring_position = ring_storage;
        ring_used = 0;
    } else {
        ring_position += length + 1;
    }
    return text;
}

void reset_format_ring_state() {
    ring_storage = nullptr;
    ring_position = nullptr;
    ring_used = 0;
}

}  // namespace zantok
