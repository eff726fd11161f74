// The host's prompt-file operations, on the runtime's PromptCatalogue.
#include "runtime/prompt_catalogue.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {
// Null is refused before the std::string is built, since building one from a null pointer is
// undefined. The HostError starts with the operation, as in "open_prompt_file: the module gave no
// file name". An empty name passes and is left to the catalogue.
std::string name_text(const char* name, const char* operation) {
    if (name == nullptr)
        throw HostError(std::string(operation) + ": the module gave no file name");
    return name;
}
}  // namespace

PromptFileHandle Runtime::open_prompt_file(const char* name) {
    return prompts_->open(name_text(name, "open_prompt_file"));
}
void Runtime::close_prompt_file(PromptFileHandle file) {
    prompts_->close(file);
}
void Runtime::select_prompt_file(PromptFileHandle file) {
    prompts_->select(file);
}
void Runtime::restore_prompt_file() {
    prompts_->restore();
}
const char* Runtime::prompt_text(int16_t entry) {
    return prompts_->text(entry);
}
char* Runtime::option_text_copy(int16_t entry) {
    return prompts_->lasting_text(entry);
}
// The range is left to the catalogue: lo and hi pass through unchanged, and its number is returned
// as it is.
int16_t Runtime::numeric_option(int16_t entry, int16_t lo, int16_t hi) {
    return prompts_->number(entry, lo, hi);
}
int32_t Runtime::long_option(int16_t entry, int32_t lo, int32_t hi) {
    return prompts_->long_number(entry, lo, hi);
}
int16_t Runtime::yes_no_option(int16_t entry) {
    return prompts_->yes_no(entry);
}

}  // namespace zantok
