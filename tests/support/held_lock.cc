// Another process holding a lock on one SQLite file of a BBS, as a second node or a sysop's own
// reporting tool would.
#include "tests/support/held_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zantok::testing {

namespace {

// What the child tells its parent, one byte each.
constexpr char holding = 'H';
constexpr char saw_writer = 'W';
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

// Waits until told (a byte or the end of the pipe) or, when watching, until a writer waits.
char wait_in_child(int from_parent, int watched, bool watch) {
    pollfd told_fd = {from_parent, POLLIN, 0};
    while (true) {
        if (watch && writer_waits(watched))
            return saw_writer;
        // Watching looks again every millisecond; otherwise only the parent ends the wait.
        int ready = ::poll(&told_fd, 1, watch ? 1 : -1);
        if (ready > 0)
            return told;
        if (ready < 0 && errno != EINTR)
            return told;
    }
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
                            int from_parent, int to_parent) {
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
    char why = wait_in_child(from_parent, watched, until == HeldLock::Until::a_writer_waits);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    say(to_parent, why);
    linger_until_parent_closes(from_parent);
    _exit(0);
}

}  // namespace

HeldLock::HeldLock(const std::filesystem::path& file, Kind kind, Until until) {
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
        run_child(file.string(), kind, until, down[0], up[1]);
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
    saw_writer_ = got == 1 && answer == saw_writer;
    ::close(to_child_);
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(from_child_);
    child_ = -1;
    return saw_writer_;
}

}  // namespace zantok::testing
