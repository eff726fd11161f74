// What the module registered: its ModuleRecord, number and text variables.
#include "runtime/module_registry.h"

#include "runtime/runtime.h"

namespace zantok {

ModuleRegistry::ModuleRegistry(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
ModuleRegistry::~ModuleRegistry() = default;

}  // namespace zantok
