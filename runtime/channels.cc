// The host's channels: per-channel records, in-memory accounts and output.
#include "runtime/channels.h"

#include "runtime/runtime.h"

namespace zantok {

Channels::Channels(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
Channels::~Channels() = default;

}  // namespace zantok
