// Another process holding the exclusive lock on one SQLite file, as a sysop's own tool with a
// transaction open on the account file would: no other connection reads or writes it meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace zantok::bench {

// A forked child with a connection of its own on the file, in BEGIN EXCLUSIVE. Make it while no
// connection of this process has the file open: a forked child inherits SQLite's record of this
// process's locks.
class HeldExclusiveLock {
  public:
    // Returns once the child holds the lock, having waited up to wait_for_readers for the
    // connections that read the file then (a server's reads take a moment each); a
    // std::runtime_error naming the file when the child cannot take the lock.
    HeldExclusiveLock(const std::filesystem::path& file,
                      std::chrono::milliseconds wait_for_readers);
    // Releases the lock, if still held, and waits for the child.
    ~HeldExclusiveLock();
    HeldExclusiveLock(const HeldExclusiveLock&) = delete;
    HeldExclusiveLock& operator=(const HeldExclusiveLock&) = delete;

    // Rolls the child's transaction back and returns once the child has gone, so that the file
    // is free when it returns.
    void release();

  private:
    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

}  // namespace zantok::bench
