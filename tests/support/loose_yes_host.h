// A host whose "yes" is not 1: every non-zero answer of the calls that promise only "non-zero"
// comes back as one other value, as another host may give it.
#pragma once

#include "host/host_services_wrapper.h"

namespace zantok::testing {

// The calls are those whose answer the host's contract gives as non-zero for yes: a record was
// read, the user holds the key, the channel may be interrupted. Calls that promise exactly 1
// (texts_equal, the address check) are left as they are.
class LooseYesHost final : public HostServicesWrapper {
  public:
    LooseYesHost(HostServices& inner, int16_t yes) : HostServicesWrapper(inner), yes_(yes) {}

    int16_t read_record(void* b, const void* k, int16_t n, int16_t o, int16_t l) override {
        return loose(HostServicesWrapper::read_record(b, k, n, o, l));
    }
    int16_t current_user_has_key(const char* k) override {
        return loose(HostServicesWrapper::current_user_has_key(k));
    }
    int16_t user_has_key(const uint8_t* a, const char* k) override {
        return loose(HostServicesWrapper::user_has_key(a, k));
    }
    int16_t channel_accepts_injection(uint16_t s) override {
        return loose(HostServicesWrapper::channel_accepts_injection(s));
    }

  private:
    int16_t loose(int16_t answer) const { return answer != 0 ? yes_ : int16_t{0}; }

    int16_t yes_;
};

}  // namespace zantok::testing
