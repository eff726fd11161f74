// The host's text-file operations, served by the runtime's TextFiles.
#include "runtime/runtime.h"
#include "runtime/text_files.h"

namespace zantok {

// Null arguments are caught in TextFiles::open, which throws HostError for them and for modes
// other than "rt" and "at". A name that is not plain, or a file that cannot be opened, gives a
// null handle instead.
TextFileHandle Runtime::open_text_file(const char* name, const char* mode) {
    return text_files().open(name, mode);
}
void Runtime::close_text_file(TextFileHandle file) {
    text_files().close(file);
}
int16_t Runtime::seek_text_file(TextFileHandle file, int32_t offset, int16_t origin) {
    return text_files().seek(file, offset, origin);
}
int32_t Runtime::text_file_position(TextFileHandle file) {
    return text_files().position(file);
}
// count can reach 65535, beyond int16_t, hence the 32-bit result.
int32_t Runtime::read_text_file(TextFileHandle file, void* buffer, uint16_t count) {
    return text_files().read(file, buffer, count);
}
int16_t Runtime::write_text_file(TextFileHandle file, const char* text) {
    return text_files().write(file, text);
}

}  // namespace zantok
