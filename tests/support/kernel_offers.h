// What this machine's kernel offers that a test may need, so that it can say so rather than fail.
#pragma once

namespace zantok::testing {

// Whether an io_uring instance can be had here (a kernel with it, not refused by the system).
bool kernel_offers_io_uring();

}  // namespace zantok::testing
