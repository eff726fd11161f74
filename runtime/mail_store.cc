// The GALME mail store: the letters the module submitted.
#include "runtime/mail_store.h"

#include "runtime/runtime.h"

namespace zantok {

MailStore::MailStore(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
MailStore::~MailStore() = default;

}  // namespace zantok
