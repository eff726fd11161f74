// The host's text-file operations. (placeholder until built)
#include "runtime/runtime.h"

namespace zantok {

TextFileHandle Runtime::open_text_file(const char*, const char*) {
    throw HostError("open_text_file: not built yet");
}
void Runtime::close_text_file(TextFileHandle) {
    throw HostError("close_text_file: not built yet");
}
int16_t Runtime::seek_text_file(TextFileHandle, int32_t, int16_t) {
    throw HostError("seek_text_file: not built yet");
}
int32_t Runtime::text_file_position(TextFileHandle) {
    throw HostError("text_file_position: not built yet");
}
int32_t Runtime::read_text_file(TextFileHandle, void*, uint16_t) {
    throw HostError("read_text_file: not built yet");
}
int16_t Runtime::write_text_file(TextFileHandle, const char*) {
    throw HostError("write_text_file: not built yet");
}

}  // namespace zantok
