// What this machine's kernel offers that a test may need, so that it can say so rather than fail.
#include "tests/support/kernel_offers.h"

#include <liburing.h>

namespace zantok::testing {

bool kernel_offers_io_uring() {
    struct io_uring bare {};
    if (::io_uring_queue_init(2, &bare, 0) != 0)
        return false;
    ::io_uring_queue_exit(&bare);
    return true;
}

}  // namespace zantok::testing
