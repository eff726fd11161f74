// A small disk for the tests that fill one: tmpfs of a given size in a mount namespace of the
// test's own.
#include "tests/support/small_disk.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zantok::testing {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(const fs::path& where, const std::string& size) : where_(where) {
    fs::create_directories(where_);
    if (::unshare(CLONE_NEWNS) != 0) {
        why_not_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_not_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return;
    }
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        why_not_ = std::string("no tmpfs may be mounted: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    if (mounted_)
        ::umount2(where_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
    std::ofstream filler(where_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
    }
    // The stream keeps what it could not write; the last partial block is left unwritten.
}

void SmallDisk::make_room() const {
    fs::remove(where_ / "filler");
}

}  // namespace zantok::testing
