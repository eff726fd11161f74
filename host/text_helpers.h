// The host library's bounded text copy and append: at most size bytes, terminator included.
#pragma once

#include <cstddef>
#include <cstring>

namespace zantok {

// Copies src into dest, writing at most size bytes with the terminator (nothing when size is 0).
inline void bounded_copy(char* dest, const char* src, size_t size) {
    if (size == 0)
        return;
    size_t length = strnlen(src, size - 1);
    memcpy(dest, src, length);
    dest[length] = '\0';
}

// Appends src behind dest's text so that dest holds at most size bytes with the terminator.
inline void bounded_append(char* dest, const char* src, size_t size) {
    size_t used = strnlen(dest, size);
    if (used >= size)
        return;
    bounded_copy(dest + used, src, size - used);
}

}  // namespace zantok
