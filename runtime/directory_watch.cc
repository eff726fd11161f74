// One inotify watch on the host's working directory: what changed in it since it was last asked.
#include "runtime/directory_watch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <mutex>

namespace zantok {

namespace {

// --- The signal of the watches' queues -------------------------------------------------------
// Descriptors below this number have a flag of their own; a watch on a higher one reads its
// queue at every drain.
constexpr int flagged_descriptors = 1024;
// Set by the signal when an event joined the queue of that descriptor; cleared by its drain.
std::atomic<bool> event_came[flagged_descriptors];
// Counts SIGIO, which the kernel raises in place of the real-time signal when the process's
// queue of signals is full: the event's descriptor is unknown, and every watch reads its queue.
std::atomic<unsigned> signal_overflows{0};
// Set in a child forked from the process: the kernel signals the parent's threads, not its.
std::atomic<bool> in_forked_child{false};
// The real-time signal taken, 0 until the first watch took it.
std::atomic<int> queue_signal{0};

extern "C" void on_queue_signal(int signal, siginfo_t* info, void*) {
    if (signal == queue_signal.load(std::memory_order_relaxed) && info != nullptr &&
        info->si_fd >= 0 && info->si_fd < flagged_descriptors)
        event_came[info->si_fd].store(true, std::memory_order_release);
    else
        signal_overflows.fetch_add(1, std::memory_order_release);
}

extern "C" void note_forked_child() {
    in_forked_child.store(true, std::memory_order_release);
}

// A token of the calling thread, unique in the process while it lives (its own address).
const void* this_thread() {
    static thread_local const char token = 0;
    return &token;
}

bool handled_here(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
           current.sa_sigaction == on_queue_signal;
}

bool left_to_default(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
           current.sa_handler == SIG_DFL;
}

// Takes the signals for the watches once per process, when no one else handles them; whether
// they are the watches' now, and not blocked in the calling thread.
int signal_for_watches() {
    static std::once_flag taken;
    std::call_once(taken, [] {
        const int signal = SIGRTMIN + 7;
        if (signal > SIGRTMAX || !left_to_default(signal) || !left_to_default(SIGIO))
            return;
        struct sigaction action {};
        action.sa_sigaction = on_queue_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        queue_signal.store(signal);
        if (::sigaction(signal, &action, nullptr) != 0 || ::sigaction(SIGIO, &action, nullptr) != 0)
            return;
        ::pthread_atfork(nullptr, nullptr, note_forked_child);
    });
    const int signal = queue_signal.load();
    if (signal == 0 || !handled_here(signal) || !handled_here(SIGIO))
        return 0;
    sigset_t blocked;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 ||
        sigismember(&blocked, signal) != 0 || sigismember(&blocked, SIGIO) != 0)
        return 0;
    return signal;
}

// Has the kernel signal the calling thread at each event of descriptor's queue.
bool signal_each_event(int descriptor) {
    if (descriptor >= flagged_descriptors)
        return false;
    const int signal = signal_for_watches();
    if (signal == 0)
        return false;
    // Whatever a watch that had the descriptor before left of its flag, the first drain reads.
    event_came[descriptor].store(true, std::memory_order_release);
    struct f_owner_ex owner {
        F_OWNER_TID, ::gettid()
    };
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETSIG, signal) == 0 &&
           ::fcntl(descriptor, F_SETOWN_EX, &owner) == 0 &&
           ::fcntl(descriptor, F_SETFL, flags | O_ASYNC) == 0;
}

// --- The directory's events ------------------------------------------------------------------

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
    // Signalled before it watches, so that no event comes unsignalled.
    const bool signalled = signal_each_event(descriptor);
    const int watch = ::inotify_add_watch(descriptor, directory.c_str(), watched_events);
    if (watch < 0) {
        ::close(descriptor);
        return nullptr;
    }
    auto started =
        std::unique_ptr<DirectoryWatch>(new DirectoryWatch(descriptor, watch, signalled));
    started->owner_ = this_thread();
    started->overflows_seen_ = signal_overflows.load(std::memory_order_acquire);
    return started;
}

bool DirectoryWatch::events_may_wait() {
    if (!signalled_ || owner_ != this_thread() || in_forked_child.load(std::memory_order_acquire))
        return true;
    const unsigned overflows = signal_overflows.load(std::memory_order_acquire);
    // Cleared before the read: an event that comes after it signals again.
    const bool came = event_came[descriptor_].exchange(false, std::memory_order_acq_rel);
    if (!came && overflows == overflows_seen_)
        return false;
    overflows_seen_ = overflows;
    return true;
}

DirectoryWatch::~DirectoryWatch() {
    ::close(descriptor_);
}

void DirectoryWatch::read_at_every_drain() {
    if (!signalled_)
        return;
    signalled_ = false;
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor_, F_SETFL, flags & ~O_ASYNC);
}

void DirectoryWatch::drain(const std::function<void(const DirectoryChange&)>& tell) {
    if (!events_may_wait())
        return;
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
