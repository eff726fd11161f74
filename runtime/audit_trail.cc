// The operator's audit trail, AUDIT.LOG in the host's working directory.
#include "runtime/audit_trail.h"

#include "runtime/runtime.h"

namespace zantok {

AuditTrail::AuditTrail(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
AuditTrail::~AuditTrail() = default;

}  // namespace zantok
