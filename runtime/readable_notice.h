// Whether a descriptor may have become readable, told without a system call (an io_uring poll).
#pragma once

#include <liburing.h>

#include <memory>

namespace zantok {

// A poll of one descriptor through io_uring, whose completion the kernel marks in memory the
// process shares with it, in the very call that makes the descriptor readable (whoever makes
// it): a look at that memory says whether anything may have come since the poll was armed. The
// kernel completes the poll by work it runs for the process at its next entry to the kernel,
// without a signal, so no system call of the process is cut short by it (a sleep waiting for a
// lock sleeps its whole time). A child forked from the process shares the ring's memory with
// its parent: there the notice says "may be readable" every time and arms nothing.
class ReadableNotice {
  public:
    // A notice armed on descriptor, or null where none can be had (a kernel without io_uring
    // or its flags, io_uring refused, no descriptor or memory left).
    static std::unique_ptr<ReadableNotice> start(int descriptor);
    ~ReadableNotice();
    ReadableNotice(const ReadableNotice&) = delete;
    ReadableNotice& operator=(const ReadableNotice&) = delete;

    // False only when nothing can have made the descriptor readable since the poll was armed.
    bool may_be_readable() const;
    // Arms the poll again once the descriptor has been read empty; whatever comes from then on
    // (or came since the read) shows in may_be_readable. False when the ring failed or the
    // process is a forked child: the caller reads every time from then on.
    bool rearm();

  private:
    ReadableNotice(int descriptor, unsigned forks) : descriptor_(descriptor), forks_(forks) {}
    bool in_forked_child() const;
    bool arm();

    struct io_uring ring_ {};
    int descriptor_;
    unsigned forks_;  // the process's fork count when the ring was made
    bool armed_ = false;
};

}  // namespace zantok
