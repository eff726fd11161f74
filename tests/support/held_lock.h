// Another process holding a lock on one SQLite file of a BBS, as a second node or a sysop's own
// reporting tool would.
#pragma once

#include <sys/types.h>

#include <chrono>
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
        // Until a writer that waited for the exclusive lock has given up (it no longer holds the
        // pending lock), or has gone on trying half again as long as writer_timeout allows: a
        // writer that wrongly keeps what it reported lost then gets its chance to keep it.
        a_writer_gives_up,
    };

    // Returns once the child holds the lock; std::runtime_error when it cannot take it.
    HeldLock(const std::filesystem::path& file, Kind kind, Until until = Until::released,
             std::chrono::milliseconds writer_timeout = std::chrono::seconds(5));
    // Releases the lock, if still held, and waits for the child.
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Ends the transaction and waits for the child to go; true when the child let go because it
    // saw a writer wait (a_writer_waits) or give up in time (a_writer_gives_up), and not because
    // it was told to or the writer outlasted its timeout.
    bool release();

  private:
    pid_t child_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool saw_writer_ = false;
};

}  // namespace zantok::testing
