// The exclusive lock on an SQLite file, held by a forked child until the parent says to let go;
// one byte on a pipe each way says the lock is held, and to let it go.
#include "bench/support/held_exclusive_lock.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace zantok::bench {

namespace {

constexpr char holding = 'H';
constexpr char failed = 'F';
constexpr char let_go = 'L';

void say(int fd, char what) {
    while (::write(fd, &what, 1) < 0 && errno == EINTR) {
    }
}

// A byte from the other end, or 0 once it has closed its end.
char hear(int fd) {
    char heard = 0;
    ssize_t got;
    while ((got = ::read(fd, &heard, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? heard : 0;
}

[[noreturn]] void hold_in_child(const std::string& file, std::chrono::milliseconds wait,
                                int from_parent, int to_parent) {
    sqlite3* db = nullptr;
    const bool held =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, static_cast<int>(wait.count())) == SQLITE_OK &&
        sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    say(to_parent, held ? holding : failed);
    // Held until the parent says so or goes: a bench that ends early does not leave the file
    // locked.
    hear(from_parent);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    _exit(held ? 0 : 1);
}

}  // namespace

HeldExclusiveLock::HeldExclusiveLock(const std::filesystem::path& file,
                                     std::chrono::milliseconds wait_for_readers) {
    int down[2];
    int up[2];
    if (::pipe2(down, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe to the lock's holder: ") +
                                 std::strerror(errno));
    if (::pipe2(up, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        ::close(down[0]);
        ::close(down[1]);
        throw std::runtime_error("cannot make a pipe from the lock's holder: " + why);
    }
    child_ = ::fork();
    if (child_ == 0) {
        ::close(down[1]);
        ::close(up[0]);
        hold_in_child(file.string(), wait_for_readers, down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
    if (child_ < 0) {
        const std::string why = std::strerror(errno);
        ::close(to_child_);
        ::close(from_child_);
        throw std::runtime_error("cannot fork the holder of the lock on " + file.string() + ": " +
                                 why);
    }
    if (hear(from_child_) != holding) {
        release();
        throw std::runtime_error("another process cannot take the exclusive lock on " +
                                 file.string() + " within " +
                                 std::to_string(wait_for_readers.count()) + " ms");
    }
}

HeldExclusiveLock::~HeldExclusiveLock() {
    release();
}

void HeldExclusiveLock::release() {
    if (child_ <= 0)
        return;
    say(to_child_, let_go);
    ::close(std::exchange(to_child_, -1));
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(std::exchange(from_child_, -1));
    child_ = -1;
}

}  // namespace zantok::bench
