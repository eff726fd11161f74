// Text files for the module, confined to the host's working directory.
#include "runtime/text_files.h"

#include "runtime/runtime.h"

namespace zantok {

TextFiles::TextFiles(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
TextFiles::~TextFiles() = default;

}  // namespace zantok
