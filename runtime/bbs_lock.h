// One writer at a time on a BBS: an advisory lock on a file of the BBS directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/host_error.h"

namespace zantok {

// The lock file in the BBS directory. The module reads no file of this name, and holding it does
// not make a directory a BBS (the account database does).
inline constexpr const char* bbs_lock_file_name = "writer.lock";

// Who holds a BBS's lock, as the holder wrote it into the lock file when it took it.
struct BbsLockHolder {
    pid_t pid = 0;
    std::string since;  // the holder's local time then, "YYYY-MM-DD HH:MM:SS"
};

// A writer refused because another holds the BBS's lock:
// "another zantok (pid N) is working on DIR since HH:MM:SS" (with the date when it is not
// today's). The holder is unknown only when it has just taken the lock and not yet said who it is.
class BbsBusy : public HostError {
  public:
    BbsBusy(const std::filesystem::path& directory, std::optional<BbsLockHolder> holder);
    const std::optional<BbsLockHolder>& holder() const { return holder_; }

  private:
    std::optional<BbsLockHolder> holder_;
};

// Holds the BBS directory's lock (flock, exclusive, never waiting) from construction until
// release() or destruction. Taking it makes the lock file and writes the holder's pid and the time
// into it; letting go removes the file, so that it is there only while a writer works (and after
// a writer was killed, when the next taker uses it again). A second BbsLock on the same directory,
// in this process or another, is refused at once with BbsBusy. The kernel drops the lock with the
// last descriptor of its holder, so a process that crashes or is killed holds nothing. A
// long-running host takes one around each night and lets it go after.
//
// The file is removed only by its holder, while it still holds it; a taker that locked a file
// which meanwhile lost its name takes anew, so two writers never hold the lock at once.
class BbsLock {
  public:
    // Takes the lock or throws: BbsBusy when another holds it, HostError when the lock file
    // cannot be opened or made (a directory that is not there, one that may not be written).
    explicit BbsLock(const std::filesystem::path& directory);
    // The same, with nothing in place of BbsBusy.
    static std::optional<BbsLock> try_take(const std::filesystem::path& directory);

    // Lets the lock go, if held. Never throws.
    ~BbsLock();
    BbsLock(BbsLock&& other) noexcept;
    BbsLock& operator=(BbsLock&& other) noexcept;
    BbsLock(const BbsLock&) = delete;
    BbsLock& operator=(const BbsLock&) = delete;

    // Removes the lock file and lets the lock go now; a no-op when not held. Never throws.
    void release() noexcept;
    bool held() const { return descriptor_ >= 0; }
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path file() const { return directory_ / bbs_lock_file_name; }

  private:
    BbsLock(std::filesystem::path directory, int descriptor);
    // The lock, or nothing (with the holder, when known, in busy_holder) when another holds it.
    static std::optional<BbsLock> take(const std::filesystem::path& directory,
                                       std::optional<BbsLockHolder>* busy_holder);

    std::filesystem::path directory_;
    int descriptor_ = -1;
};

}  // namespace zantok
