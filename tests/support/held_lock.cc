// Another process holding a lock on one SQLite file of a BBS, as a second node or a sysop's own
// reporting tool would.
#include "tests/support/held_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace zantok::testing {

namespace {

// What the child tells its parent, one byte each.
constexpr char holding = 'H';
constexpr char saw_writer = 'W';
constexpr char writer_gave_up = 'G';
constexpr char writer_outlasted = 'O';
constexpr char told = 'T';
constexpr char failed = 'F';

void say(int fd, char what) {
    while (::write(fd, &what, 1) < 0 && errno == EINTR) {
    }
}

// True when another process holds the write lock on SQLite's pending byte: a writer that wants
// the exclusive lock and waits for the readers to go. (A reader takes a read lock there only for
// a moment while it gets its shared lock; that one is not a writer.)
bool writer_waits(int fd) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000;  // SQLite's pending byte, 1 GiB into the file
    probe.l_len = 1;
    return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

// True when the parent has said to let go (a byte, or the end of the pipe); waits up to
// timeout_ms for it (-1: for ever).
bool told_within(int from_parent, int timeout_ms) {
    pollfd told_fd = {from_parent, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&told_fd, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

// Holds on as until says; what ended the wait, as told to the parent. Watching looks again
// every millisecond.
char wait_in_child(int from_parent, int watched, HeldLock::Until until,
                   std::chrono::milliseconds writer_timeout) {
    if (until == HeldLock::Until::released) {
        told_within(from_parent, -1);
        return told;
    }
    while (!writer_waits(watched))
        if (told_within(from_parent, 1))
            return told;
    if (until == HeldLock::Until::a_writer_waits)
        return saw_writer;
    // A writer that keeps trying half again as long as its timeout allows gets the lock then.
    const auto patience = writer_timeout * 3 / 2;
    const auto since = std::chrono::steady_clock::now();
    while (writer_waits(watched)) {
        if (std::chrono::steady_clock::now() - since > patience)
            return writer_outlasted;
        if (told_within(from_parent, 1))
            return told;
    }
    return writer_gave_up;
}

// The pipe from the parent stays open until the parent closes it, so that the parent's word to
// let go never meets a pipe without a reader (and a SIGPIPE).
void linger_until_parent_closes(int from_parent) {
    char ignored;
    ssize_t got;
    do {
        got = ::read(from_parent, &ignored, 1);
    } while (got > 0 || (got < 0 && errno == EINTR));
}

[[noreturn]] void run_child(const std::string& file, HeldLock::Kind kind, HeldLock::Until until,
                            std::chrono::milliseconds writer_timeout, int from_parent,
                            int to_parent) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok && kind == HeldLock::Kind::exclusive) {
        ok = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    } else if (ok && kind == HeldLock::Kind::write) {
        ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    } else if (ok) {
        // Reading within an open transaction keeps the shared lock until the transaction ends.
        ok = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                          nullptr) == SQLITE_OK;
    }
    if (!ok) {
        say(to_parent, failed);
        linger_until_parent_closes(from_parent);
        _exit(1);
    }
    // Kept open until the child ends: closing a second descriptor of the file would drop the
    // locks SQLite holds through the first.
    int watched = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    say(to_parent, holding);
    char why = wait_in_child(from_parent, watched, until, writer_timeout);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    say(to_parent, why);
    linger_until_parent_closes(from_parent);
    _exit(0);
}

}  // namespace

HeldLock::HeldLock(const std::filesystem::path& file, Kind kind, Until until,
                   std::chrono::milliseconds writer_timeout) {
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("HeldLock: pipe: ") + std::strerror(errno));
    if (::pipe2(up, O_CLOEXEC) != 0) {
        ::close(down[0]);
        ::close(down[1]);
        throw std::runtime_error(std::string("HeldLock: pipe: ") + std::strerror(errno));
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(down[1]);
        ::close(up[0]);
        run_child(file.string(), kind, until, writer_timeout, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
    if (child_ < 0) {
        ::close(to_child_);
        ::close(from_child_);
        throw std::runtime_error(std::string("HeldLock: fork: ") + std::strerror(errno));
    }
    char answer = failed;
    ssize_t got;
    while ((got = ::read(from_child_, &answer, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1 || answer != holding) {
        release();
        throw std::runtime_error("HeldLock: the child could not lock " + file.string());
    }
}

HeldLock::~HeldLock() {
    release();
}

bool HeldLock::release() {
    if (child_ <= 0)
        return saw_writer_;
    say(to_child_, told);
    char answer = 0;
    ssize_t got;
    while ((got = ::read(from_child_, &answer, 1)) < 0 && errno == EINTR) {
    }
    saw_writer_ = got == 1 && (answer == saw_writer || answer == writer_gave_up);
    ::close(to_child_);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(from_child_);
    child_ = -1;
    return saw_writer_;
}

}  // namespace zantok::testing
