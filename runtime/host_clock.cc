// The host clock: today and now, and the routines scheduled on it.
#include "runtime/host_clock.h"

#include "runtime/runtime.h"

namespace zantok {

HostClock::HostClock(Runtime& runtime) : runtime_(runtime) {
    (void)runtime_;
}
HostClock::~HostClock() = default;

}  // namespace zantok
