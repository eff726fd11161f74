// One inotify watch on the host's working directory: what changed in it since it was last asked.
#include "runtime/directory_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "runtime/readable_notice.h"

namespace zantok {

namespace {

// File systems whose files other machines may change, unseen by this kernel's events: NFS,
// SMB and CIFS, FUSE, 9P, Ceph, AFS, Coda, OCFS2 and GFS2.
bool changed_from_elsewhere(const std::filesystem::path& directory) {
    struct statfs about {};
    if (::statfs(directory.c_str(), &about) != 0)
        return true;
    const auto type = static_cast<unsigned long>(about.f_type);
    for (unsigned long shared :
         {0x6969UL, 0x517BUL, 0xFF534D42UL, 0xFE534D42UL, 0x65735546UL, 0x01021997UL, 0x00C36400UL,
          0x5346414FUL, 0x73757245UL, 0x7461636FUL, 0x01161970UL})
        if (type == shared)
            return true;
    return false;
}

// The directory's own watch: its names and its entries' attributes, not the bytes written to them.
constexpr uint32_t directory_events = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A watched file's: its bytes, its attributes and its end. A symbolic link is not followed, so
// the watch is on the entry itself, as the host's opens (which refuse links) see it.
constexpr uint32_t content_events =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::start(const std::filesystem::path& directory,
                                                      Asking asking) {
    if (changed_from_elsewhere(directory))
        return nullptr;
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    const int watch = ::inotify_add_watch(descriptor, directory.c_str(), directory_events);
    if (watch < 0) {
        ::close(descriptor);
        return nullptr;
    }
    std::unique_ptr<DirectoryWatch> started(new DirectoryWatch(directory, descriptor, watch));
    if (asking == Asking::by_notice)
        started->notice_ = ReadableNotice::start(descriptor);
    return started;
}

DirectoryWatch::DirectoryWatch(std::filesystem::path directory, int descriptor, int watch)
    : directory_(std::move(directory)), descriptor_(descriptor), watch_(watch) {}

DirectoryWatch::~DirectoryWatch() {
    // The notice's poll goes with its ring, before the descriptor it polls.
    notice_.reset();
    ::close(descriptor_);
}

bool DirectoryWatch::watch_content(const std::string& name) {
    if (watches_content(name))
        return true;
    // Should the name come to denote another file between this watch and the caller's look at
    // it, the directory's own watch has queued the event that ends this one.
    const int file = ::inotify_add_watch(descriptor_, (directory_ / name).c_str(), content_events);
    if (file < 0)
        return false;
    // The kernel gives a file watched already the descriptor it has: a file another name holds
    // (a second link) is not one whose writes this name would be told of.
    if (names_.count(file) != 0)
        return false;
    files_[name] = file;
    names_[file] = name;
    return true;
}

void DirectoryWatch::stop_watching_content(const std::string& name) {
    auto watched = files_.find(name);
    if (watched == files_.end())
        return;
    names_.erase(watched->second);
    files_.erase(watched);
}

// The kernel pads each event to the alignment of the next, so each lies where it may be read.
std::optional<DirectoryChange> DirectoryWatch::change_of(const struct inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0)
        return everything();
    if (event.wd != watch_) {
        auto watched = names_.find(event.wd);
        if (watched == names_.end())
            return std::nullopt;
        const std::string name = watched->second;
        if ((event.mask & IN_IGNORED) != 0)
            stop_watching_content(name);
        if ((event.mask & IN_ATTRIB) != 0)
            return DirectoryChange{DirectoryChange::Kind::attributes, name};
        // Written, removed, moved or no longer watched: the bytes kept of it may not be its own.
        return DirectoryChange{DirectoryChange::Kind::content, name};
    }
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
        return DirectoryChange{DirectoryChange::Kind::watch_lost, {}};
    if (event.len == 0 || event.name[0] == '\0')
        return everything();
    const std::string name(event.name);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        stop_watching_content(name);
        return DirectoryChange{DirectoryChange::Kind::added, name};
    }
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        stop_watching_content(name);
        return DirectoryChange{DirectoryChange::Kind::removed, name};
    }
    if ((event.mask & IN_ATTRIB) != 0)
        return DirectoryChange{DirectoryChange::Kind::attributes, name};
    return everything();
}

DirectoryChange DirectoryWatch::everything() {
    // Which file each name denotes may have changed unheard of.
    files_.clear();
    names_.clear();
    return {DirectoryChange::Kind::everything, {}};
}

void DirectoryWatch::drain(const std::function<void(const DirectoryChange&)>& tell) {
    // The notice is marked in the very call that queues an event: unmarked, the queue is as the
    // last drain left it.
    if (notice_ && !notice_->may_be_readable())
        return;
    read_queue(tell);
    if (notice_ && !notice_->rearm())
        notice_.reset();
}

void DirectoryWatch::read_queue(const std::function<void(const DirectoryChange&)>& tell) {
    // Room for many events at once; one read usually empties the queue.
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            tell(everything());
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (const std::optional<DirectoryChange> change = change_of(*event))
                tell(*change);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // A read that left room for another event found the queue empty.
        if (static_cast<size_t>(got) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer)
            return;
    }
}

}  // namespace zantok
