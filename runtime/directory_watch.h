// One inotify watch on the host's working directory: what changed in it since it was last asked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zantok {

// What one event of the watch says.
struct DirectoryChange {
    enum class Kind {
        content,     // the named file's bytes were written (its entry is the same file still)
        attributes,  // the named entry's owner, permissions, times or links changed
        added,       // an entry of that name was made, or renamed to it
        removed,     // the named entry was removed, or renamed away
        everything,  // events were lost, or the directory's own attributes changed: trust nothing
        watch_lost,  // the directory itself was moved or removed: the watch sees it no more
    };
    Kind kind = Kind::everything;
    std::string name;  // content, attributes, added, removed: the entry's name
};

// The kernel queues an event for every change of an entry of the directory in the very call
// that makes it, whoever makes it and whatever the file system's clock says, so a drain of the
// queue tells of every change completed before it. What it cannot tell of: a change through a
// hard link in another directory (whoever keeps a file by this watch must see that it has one
// link only) and bytes written through a shared memory map until the map's file is closed.
//
// Asking the kernel's queue at every drain is a system call at every open of a letter file. So
// where it can, the watch has the kernel raise a signal at the thread that started it whenever an
// event joins the queue (a signal of the real-time range, taken by the first watch of the process
// while no one else handles it), and a drain reads the queue only when one came since the last.
// A change made by the watching thread itself raises its signal before the call that made the
// change returns; one made by another thread or process, a moment after the kernel queued it. A
// drain in another thread, in a forked child, or where the signal is blocked, handled by someone
// else or cannot be had, reads the queue as ever.
class DirectoryWatch {
  public:
    // A watch on directory, or null where none can be had: inotify missing (ENOSYS), no
    // instance or watch left, no descriptor left, or a file system whose changes may come from
    // other machines (network and FUSE file systems), of which no event would tell.
    static std::unique_ptr<DirectoryWatch> start(const std::filesystem::path& directory);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Hands tell every change queued since the last drain, in the order they came, without
    // waiting for any. A failed read of the queue is told as everything.
    void drain(const std::function<void(const DirectoryChange&)>& tell);
    // Whether the kernel signals each event, so that a drain without one reads nothing.
    bool signalled() const { return signalled_; }
    // Stops the signals: from now on every drain reads the queue.
    void read_at_every_drain();

  private:
    DirectoryWatch(int descriptor, int watch, bool signalled)
        : descriptor_(descriptor), watch_(watch), signalled_(signalled) {}
    // Whether the queue may hold an event: always, unless its signal says otherwise.
    bool events_may_wait();

    int descriptor_;
    int watch_;
    bool signalled_;
    // The thread the kernel signals.
    const void* owner_ = nullptr;
    // The count of signal queues that ran over, as this watch last saw it.
    unsigned overflows_seen_ = 0;
};

}  // namespace zantok
