// The host's output and channel operations. (placeholder until built)
#include "runtime/runtime.h"

namespace zantok {

void Runtime::clear_output() {
    throw HostError("clear_output: not built yet");
}
void Runtime::format_prompt(int16_t, std::initializer_list<const char*>) {
    throw HostError("format_prompt: not built yet");
}
void Runtime::send_output(int16_t) {
    throw HostError("send_output: not built yet");
}
void Runtime::inject_output() {
    throw HostError("inject_output: not built yet");
}
uint8_t* Runtime::account_of_channel(int16_t) {
    throw HostError("account_of_channel: not built yet");
}
const uint8_t* Runtime::resolve_host_address(uint32_t) {
    throw HostError("resolve_host_address: not built yet");
}
int16_t Runtime::channel_accepts_injection(uint16_t) {
    throw HostError("channel_accepts_injection: not built yet");
}

}  // namespace zantok
