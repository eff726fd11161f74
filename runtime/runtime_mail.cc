// The host's GALME mail service operations. (placeholder until built)
#include "runtime/runtime.h"

namespace zantok {

int16_t Runtime::mail_init_work(void*) {
    throw HostError("mail_init_work: not built yet");
}
int16_t Runtime::mail_check_addresses(void*, const char*, const char*, int16_t) {
    throw HostError("mail_check_addresses: not built yet");
}
int16_t Runtime::mail_finish_addresses(void*, const char*, const char*, int16_t) {
    throw HostError("mail_finish_addresses: not built yet");
}
int16_t Runtime::mail_submit(void*, const void*, const char*, int16_t, int16_t, int16_t, int16_t) {
    throw HostError("mail_submit: not built yet");
}
void Runtime::finish_letter_text(char*, int16_t) {
    throw HostError("finish_letter_text: not built yet");
}

}  // namespace zantok
