// The files a host trusts with its callers' secrets, and the directory they lie in, checked to be
// its user's own before it trusts them.
#include "runtime/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/host_error.h"

namespace zantok {

namespace {

// Sets the process's umask and judges a path by its owner and mode bits, throwing a HostError that
// says what is wrong and, for a wrong owner or mode, the command that mends it. The path alone is
// looked at, not the directories above it or the files within it.
std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

// The mask is 027: a file asked for with 0666 is made 0640, a directory asked for with 0777 is
// made 0750.
void keep_new_files_private() {
    ::umask(S_IWGRP | S_IRWXO);
}

void require_owned_and_not_writable_by_others(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw HostError("cannot look at " + path.string() + ": " + std::strerror(errno));
    }
    // Comes before the mode check, because a link's own mode on Linux is 0777 and would be
    // reported as writable by everyone.
    if (S_ISLNK(status.st_mode))
        throw HostError(path.string() +
                        " is a symbolic link; the host trusts only a file of its own there");
    const uid_t self = ::geteuid();
    if (status.st_uid != self)
        throw HostError(path.string() + " is owned by user " + std::to_string(status.st_uid) +
                        ", not by this one (" + std::to_string(self) +
                        "), who could put their own secrets in it; run as its owner, or: chown " +
                        std::to_string(self) + " " + path.string());
    // Mode 0664 names the group; 0666 has both bits and names every local user, the wider of the
    // two.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        const bool directory = S_ISDIR(status.st_mode);
        throw HostError(
            path.string() + " may be written by " +
            ((status.st_mode & S_IWOTH) != 0 ? "every local user" : "its group") + " (mode " +
            octal_mode(status.st_mode) + "), who could put their own secrets " +
            (directory ? "in its place" : "in it") + "; run: chmod go-w " + path.string());
    }
}

}  // namespace zantok
