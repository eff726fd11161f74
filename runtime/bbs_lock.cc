// One writer at a time on a BBS: an advisory lock on a file of the BBS directory.
#include "runtime/bbs_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace zantok {

namespace {

std::string local_time_text(std::time_t when, const char* format) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

std::string holder_text() {
    return "pid " + std::to_string(getpid()) + "\nsince " +
           local_time_text(std::time(nullptr), "%Y-%m-%d %H:%M:%S") + "\n";
}

std::optional<BbsLockHolder> parse_holder(const std::string& text) {
    long pid = 0;
    char since[20] = {};
    if (std::sscanf(text.c_str(), "pid %ld\nsince %19[^\n]", &pid, since) != 2 || pid <= 0 ||
        std::strlen(since) != 19)
        return std::nullopt;
    return BbsLockHolder{static_cast<pid_t>(pid), since};
}

// What the holder wrote into the lock file. A holder writes it just after it took the lock, so
// an empty file is read again a few times before the holder counts as unknown.
std::optional<BbsLockHolder> read_holder(int descriptor) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        char buffer[128];
        const ssize_t length = pread(descriptor, buffer, sizeof buffer - 1, 0);
        if (length > 0) {
            buffer[length] = '\0';
            if (auto holder = parse_holder(buffer))
                return holder;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// Who holds the lock is a courtesy to a refused writer: a lock file that cannot be written (a
// full disk) must not stop the writer, whose own writes then say what is wrong.
void write_holder(int descriptor) {
    const std::string text = holder_text();
    if (ftruncate(descriptor, 0) == 0) {
        const ssize_t written = pwrite(descriptor, text.data(), text.size(), 0);
        (void)written;
    }
}

// True when file still names the file open on descriptor: its holder may have removed it between
// our open and our lock, and a lock on a removed file keeps nobody out.
bool still_named(int descriptor, const std::filesystem::path& file) {
    struct stat opened {};
    struct stat named {};
    if (fstat(descriptor, &opened) != 0 || lstat(file.c_str(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

[[noreturn]] void lock_file_failure(const std::filesystem::path& file, const char* what,
                                    int error) {
    throw HostError("the BBS's lock file " + file.string() + " cannot be " + what + ": " +
                    std::strerror(error));
}

std::string since_text(const std::string& since) {
    const std::string today = local_time_text(std::time(nullptr), "%Y-%m-%d");
    return since.compare(0, today.size(), today) == 0 ? since.substr(today.size() + 1) : since;
}

std::string busy_message(const std::filesystem::path& directory,
                         const std::optional<BbsLockHolder>& holder) {
    if (!holder)
        return "another zantok is working on " + directory.string() +
               " (it has only just begun and not yet said who it is)";
    return "another zantok (pid " + std::to_string(holder->pid) + ") is working on " +
           directory.string() + " since " + since_text(holder->since);
}

}  // namespace

BbsBusy::BbsBusy(const std::filesystem::path& directory, std::optional<BbsLockHolder> holder)
    : HostError(busy_message(directory, holder)), holder_(std::move(holder)) {}

std::optional<BbsLock> BbsLock::take(const std::filesystem::path& directory,
                                     std::optional<BbsLockHolder>* busy_holder) {
    const std::filesystem::path file = directory / bbs_lock_file_name;
    // Each round that finds the file removed under it starts again; one that keeps doing so is
    // a directory being emptied while we try.
    for (int round = 0; round < 100; ++round) {
        int descriptor =
            open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0 && errno == EEXIST) {
            descriptor = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (descriptor < 0 && errno == ENOENT)
                continue;
        }
        if (descriptor < 0)
            lock_file_failure(file, "opened", errno);

        while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EWOULDBLOCK) {
                std::optional<BbsLockHolder> holder = read_holder(descriptor);
                close(descriptor);
                if (busy_holder != nullptr)
                    *busy_holder = std::move(holder);
                return std::nullopt;
            }
            close(descriptor);
            lock_file_failure(file, "locked", error);
        }
        if (!still_named(descriptor, file)) {
            close(descriptor);
            continue;
        }
        write_holder(descriptor);
        return BbsLock(directory, descriptor);
    }
    throw HostError("the BBS's lock file " + file.string() +
                    " cannot be locked: it keeps being removed");
}

BbsLock::BbsLock(const std::filesystem::path& directory)
    : BbsLock([&] {
          std::optional<BbsLockHolder> holder;
          std::optional<BbsLock> taken = take(directory, &holder);
          if (!taken)
              throw BbsBusy(directory, std::move(holder));
          return std::move(*taken);
      }()) {}

std::optional<BbsLock> BbsLock::try_take(const std::filesystem::path& directory) {
    return take(directory, nullptr);
}

BbsLock::BbsLock(std::filesystem::path directory, int descriptor)
    : directory_(std::move(directory)), descriptor_(descriptor) {}

BbsLock::~BbsLock() {
    release();
}

BbsLock::BbsLock(BbsLock&& other) noexcept
    : directory_(std::move(other.directory_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

BbsLock& BbsLock::operator=(BbsLock&& other) noexcept {
    if (this != &other) {
        release();
        directory_ = std::move(other.directory_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

void BbsLock::release() noexcept {
    if (descriptor_ < 0)
        return;
    // Removed while still held, so that nobody can lock it in between and think it the BBS's;
    // one who opened it before and locks it after finds it nameless and takes anew.
    const std::filesystem::path lock_file = file();
    if (still_named(descriptor_, lock_file) && unlink(lock_file.c_str()) != 0 &&
        ftruncate(descriptor_, 0) != 0) {
        // A file that stays names no holder, or an old one; either way the lock goes with the
        // descriptor.
    }
    close(descriptor_);
    descriptor_ = -1;
}

}  // namespace zantok
