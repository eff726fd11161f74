// One inotify watch on the host's working directory: what changed in it since it was last asked.
#include "runtime/directory_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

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

constexpr uint32_t watched_events = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                    IN_ONLYDIR;

// The kernel pads each event to the alignment of the next, so each lies where it may be read.
DirectoryChange change_of(const struct inotify_event& event, int watch) {
    if ((event.mask & IN_Q_OVERFLOW) != 0)
        return {DirectoryChange::Kind::everything, {}};
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0)
        return {DirectoryChange::Kind::watch_lost, {}};
    if (event.wd != watch || event.len == 0 || event.name[0] == '\0')
        return {DirectoryChange::Kind::everything, {}};
    const std::string name(event.name);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0)
        return {DirectoryChange::Kind::added, name};
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0)
        return {DirectoryChange::Kind::removed, name};
    if ((event.mask & IN_ATTRIB) != 0)
        return {DirectoryChange::Kind::attributes, name};
    if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0)
        return {DirectoryChange::Kind::content, name};
    return {DirectoryChange::Kind::everything, {}};
}

}  // namespace

std::unique_ptr<DirectoryWatch> DirectoryWatch::start(const std::filesystem::path& directory) {
    if (changed_from_elsewhere(directory))
        return nullptr;
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    const int watch = ::inotify_add_watch(descriptor, directory.c_str(), watched_events);
    if (watch < 0) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<DirectoryWatch>(new DirectoryWatch(descriptor, watch));
}

DirectoryWatch::~DirectoryWatch() {
    ::close(descriptor_);
}

void DirectoryWatch::drain(const std::function<void(const DirectoryChange&)>& tell) {
    // Room for many events at once; one read usually empties the queue.
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        if (got <= 0) {
            tell({DirectoryChange::Kind::everything, {}});
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            tell(change_of(*event, watch_));
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
        // A read that left room for another event found the queue empty.
        if (static_cast<size_t>(got) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buffer)
            return;
    }
}

}  // namespace zantok
