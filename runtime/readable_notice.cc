// Whether a descriptor may have become readable, told without a system call (an io_uring poll).
#include "runtime/readable_notice.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <mutex>

namespace zantok {

namespace {

// Counted in each child as it is forked: a ring made before the fork is its parent's.
std::atomic<unsigned> forks_seen{0};

unsigned forks_so_far() {
    static std::once_flag counting;
    std::call_once(counting,
                   [] { ::pthread_atfork(nullptr, nullptr, [] { forks_seen.fetch_add(1); }); });
    return forks_seen.load();
}

}  // namespace

std::unique_ptr<ReadableNotice> ReadableNotice::start(int descriptor) {
    std::unique_ptr<ReadableNotice> notice(new ReadableNotice(descriptor, forks_so_far()));
    struct io_uring_params params {};
    // The poll's completion is run at the process's next entry to the kernel rather than
    // forced on it by an interrupt, and is marked meanwhile in the ring's flags.
    params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
    if (::io_uring_queue_init_params(2, &notice->ring_, &params) != 0)
        return nullptr;
    if (!notice->arm()) {
        ::io_uring_queue_exit(&notice->ring_);
        return nullptr;
    }
    return notice;
}

ReadableNotice::~ReadableNotice() {
    ::io_uring_queue_exit(&ring_);
}

bool ReadableNotice::in_forked_child() const {
    return forks_seen.load(std::memory_order_relaxed) != forks_;
}

bool ReadableNotice::may_be_readable() const {
    if (!armed_ || in_forked_child())
        return true;
    const unsigned flags = __atomic_load_n(ring_.sq.kflags, __ATOMIC_ACQUIRE);
    return (flags & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW)) != 0 ||
           ::io_uring_cq_ready(&ring_) != 0;
}

bool ReadableNotice::arm() {
    struct io_uring_sqe* entry = ::io_uring_get_sqe(&ring_);
    if (entry == nullptr)
        return false;
    ::io_uring_prep_poll_add(entry, descriptor_, POLLIN);
    armed_ = ::io_uring_submit(&ring_) == 1;
    return armed_;
}

bool ReadableNotice::rearm() {
    if (in_forked_child())
        return false;
    // A completion still waiting to be run is run now, so that it shows as one.
    if ((__atomic_load_n(ring_.sq.kflags, __ATOMIC_ACQUIRE) & IORING_SQ_TASKRUN) != 0 &&
        ::io_uring_get_events(&ring_) < 0)
        return false;
    bool completed = false;
    struct io_uring_cqe* completion = nullptr;
    while (::io_uring_peek_cqe(&ring_, &completion) == 0) {
        ::io_uring_cqe_seen(&ring_, completion);
        completed = true;
    }
    // A poll not yet completed (its completion left to the thread that armed it) still stands.
    if (completed || !armed_)
        return arm();
    return true;
}

}  // namespace zantok
