// The keyed record files, each an SQLite database in the host's working directory.
#include "runtime/keyed_store.h"

#include "runtime/runtime.h"

namespace zantok {

KeyedStore::KeyedStore(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
KeyedStore::~KeyedStore() = default;

}  // namespace zantok
