// The host's output and channel operations, carried out by the Channels.
#include <string>

#include "runtime/channels.h"
#include "runtime/runtime.h"

namespace zantok {

// Passes output and channel operations on to Channels. format_prompt appends text there, and
// send_output or inject_output delivers it: the first to the channel it is given, the second to
// the examined_channel host variable, which must be set beforehand.
void Runtime::clear_output() {
    channels().clear_output();
}

void Runtime::format_prompt(int16_t entry, std::initializer_list<const char*> texts) {
    // Copied into a string, so the text no longer depends on the pointer prompt_text returned.
    std::string entry_text = prompt_text(entry);
    channels().append_prompt(entry_text, texts);
}

void Runtime::send_output(int16_t channel) {
    channels().deliver(channel, DeliveryKind::sent);
}

void Runtime::inject_output() {
    channels().deliver(variables().examined_channel, DeliveryKind::injected);
}

uint8_t* Runtime::account_of_channel(int16_t channel) {
    return channels().account_of_channel(channel);
}

const uint8_t* Runtime::resolve_host_address(uint32_t address) {
    return channels().resolve_address(address);
}

int16_t Runtime::channel_accepts_injection(uint16_t status) {
    return Channels::accepts_injection(status);
}

}  // namespace zantok
