// Placeholder until this routine group is built.
#include "frame/format_ring.h"

namespace zantok {

const int16_t ring_capacity = 2048;
char* ring_storage = nullptr;
char* ring_position = nullptr;
int16_t ring_used = 0;
const char* ring_format(const char*, ...) {
    return "";
}
const char* ring_format_list(const char*, va_list) {
    return "";
}
void reset_format_ring_state() {}

}  // namespace zantok
