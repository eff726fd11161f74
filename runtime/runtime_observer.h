// Hooks through which a part of the runtime watches what the module does with the host.
#pragma once

#include <cstdint>
#include <string>

namespace zantok {

// Every hook does nothing by default; an observer overrides the ones it cares about.
class RuntimeObserver {
  public:
    virtual ~RuntimeObserver() = default;
    // A keyed read of file (its name as opened) by operation; record is null when none was read.
    virtual void record_read(const std::string& /*file*/, int16_t /*operation*/,
                             const uint8_t* /*record*/) {}
    virtual void record_inserted(const std::string& /*file*/, const uint8_t* /*record*/,
                                 bool /*added*/) {}
    virtual void record_deleted(const std::string& /*file*/, const uint8_t* /*record*/) {}
    // A user_has_key or current_user_has_key test and its result.
    virtual void key_tested(const uint8_t* /*account*/, const std::string& /*key*/,
                            int16_t /*result*/) {}
    virtual void mail_checked(const std::string& /*sender*/, const std::string& /*addressee*/,
                              int16_t /*result*/) {}
    virtual void mail_submitted(const std::string& /*addressee*/, int64_t /*letter_id*/) {}
    virtual void audit_written(const std::string& /*summary*/, const std::string& /*detail*/) {}
};

}  // namespace zantok
