// Another process holding a lock on one SQLite file of a BBS, as a second node or a sysop's own
// reporting tool would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zantok::testing {

// A child process with a connection of its own on the file. Make it before any connection of
// this process opens the file: a forked child inherits SQLite's record of this process's locks.
//
// A read lock is an open read transaction (SQLite's SHARED lock): others may still read the file
// and write to their own journal, but no commit that writes the file can take its exclusive
// lock. A write lock (BEGIN IMMEDIATE, the RESERVED lock) lets others read but not write at all.
// An exclusive lock (BEGIN EXCLUSIVE) keeps even readers out.
class HeldLock {
  public:
    enum class Kind { read, write, exclusive };
    enum class Until {
        released,        // until release() or the object's end
        a_writer_waits,  // until another process waits for the file's exclusive lock
    };

    // Returns once the child holds the lock; std::runtime_error when it cannot take it.
    HeldLock(const std::filesystem::path& file, Kind kind, Until until = Until::released);
    // Releases the lock, if still held, and waits for the child.
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Ends the transaction and waits for the child to go; true when, for Until::a_writer_waits,
    // the child let go because it saw a writer wait (and not because it was told to).
    bool release();

  private:
    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool saw_writer_ = false;
};

}  // namespace zantok::testing
