// The host's prompt-file operations. (placeholder until built)
#include "runtime/runtime.h"

namespace zantok {

PromptFileHandle Runtime::open_prompt_file(const char*) {
    throw HostError("open_prompt_file: not built yet");
}
void Runtime::close_prompt_file(PromptFileHandle) {
    throw HostError("close_prompt_file: not built yet");
}
void Runtime::select_prompt_file(PromptFileHandle) {
    throw HostError("select_prompt_file: not built yet");
}
void Runtime::restore_prompt_file() {
    throw HostError("restore_prompt_file: not built yet");
}
const char* Runtime::prompt_text(int16_t) {
    throw HostError("prompt_text: not built yet");
}
char* Runtime::option_text_copy(int16_t) {
    throw HostError("option_text_copy: not built yet");
}
int16_t Runtime::numeric_option(int16_t, int16_t, int16_t) {
    throw HostError("numeric_option: not built yet");
}
int32_t Runtime::long_option(int16_t, int32_t, int32_t) {
    throw HostError("long_option: not built yet");
}
int16_t Runtime::yes_no_option(int16_t) {
    throw HostError("yes_no_option: not built yet");
}

}  // namespace zantok
