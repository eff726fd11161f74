// One inotify watch on the host's working directory: what changed in it since it was last asked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

struct inotify_event;

namespace zantok {

class ReadableNotice;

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
// The directory's own watch hears of names and attributes only: entries made, removed, renamed,
// their owners, permissions and links. Bytes written are heard of only for the files whose
// content is watched (watch_content), each by a watch of its own: the host writes its log, its
// mail and its keyed files for every letter of a night, and a watch that heard of those writes
// would queue an event for each, to be read and thrown away at the next open.
class DirectoryWatch {
  public:
    // A watch on directory, or null where none can be had: inotify missing (ENOSYS), no
    // instance or watch left, no descriptor left, or a file system whose changes may come from
    // other machines (network and FUSE file systems), of which no event would tell.
    // How a drain learns whether the queue holds anything: by a look at memory the kernel marks
    // at each event (a ReadableNotice, where one can be had), or by reading the queue every time.
    enum class Asking { by_notice, by_reading };
    static std::unique_ptr<DirectoryWatch> start(const std::filesystem::path& directory,
                                                 Asking asking = Asking::by_notice);
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // From here on, bytes written to the file the entry name denotes now (and its attributes
    // changed, and the file removed) are told as changes of name, until an event says the name
    // may denote another file (it was made, removed or renamed) or events were lost. False when
    // no watch can be had for it (no such entry, no watch left, a file whose
    // content another name's watch holds): its writes then go untold.
    bool watch_content(const std::string& name);
    // Whether name's content is watched: watch_content succeeded and no event has ended it since.
    bool watches_content(const std::string& name) const { return files_.count(name) != 0; }

    // Hands tell every change queued since the last drain, in the order they came, without
    // waiting for any. A failed read of the queue is told as everything. With a notice, a queue
    // that has had nothing since the last drain is not read.
    void drain(const std::function<void(const DirectoryChange&)>& tell);
    // Whether drains ask a notice (false: they read the queue every time).
    bool has_notice() const { return notice_ != nullptr; }

  private:
    DirectoryWatch(std::filesystem::path directory, int descriptor, int watch);

    // Reads the queue empty, telling each change.
    void read_queue(const std::function<void(const DirectoryChange&)>& tell);

    // What an event says, after the name it concerns has had its content watch ended where the
    // event says the name may denote another file now; nothing for an event of a file watch no
    // name holds.
    std::optional<DirectoryChange> change_of(const struct inotify_event& event);
    void stop_watching_content(const std::string& name);
    // Everything is to be looked at again, the names' content watches too.
    DirectoryChange everything();

    std::filesystem::path directory_;
    int descriptor_;
    int watch_;
    // The names whose content is watched, by the watch descriptor of each one's file, and back.
    // A file's watch outlives the name's: an event of a watch no name holds tells nothing.
    std::unordered_map<std::string, int> files_;
    std::unordered_map<int, std::string> names_;
    std::unique_ptr<ReadableNotice> notice_;  // null: the queue is read at every drain
};

}  // namespace zantok
