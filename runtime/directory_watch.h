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

  private:
    DirectoryWatch(int descriptor, int watch) : descriptor_(descriptor), watch_(watch) {}

    int descriptor_;
    int watch_;
};

}  // namespace zantok
