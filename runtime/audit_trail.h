// The operator's audit trail, AUDIT.LOG in the host's working directory.
#pragma once

namespace zantok {

class Runtime;

class AuditTrail {
  public:
    explicit AuditTrail(Runtime& runtime);
    ~AuditTrail();
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok
