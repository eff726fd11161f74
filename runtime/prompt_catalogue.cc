// The prompt files: ZANTOK.MCV as TOML, entries read by number.
#include "runtime/prompt_catalogue.h"

#include "runtime/runtime.h"

namespace zantok {

PromptCatalogue::PromptCatalogue(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
PromptCatalogue::~PromptCatalogue() = default;

}  // namespace zantok
