// The board's SSH host key: an Ed25519 key in ssh_host_ed25519_key of the board directory, made
// once and kept, so that callers' clients know the board again by its fingerprint.
#include "server/ssh_host_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "runtime/host_error.h"

namespace zantok::server {

namespace {

constexpr mode_t owner_only = 0600;

// Reads errno as it stands at the call, so nothing that may change errno should come between the
// failed call and this one.
std::string system_error(const std::string& doing) {
    return doing + ": " + std::strerror(errno);
}

// Writes the key to a file of its own beside path and renames it into place, so that the board
// never finds half a key; another start that made one meanwhile keeps its own (link fails).
void write_new_key(const std::filesystem::path& path, std::string_view text) {
    // Same directory, hence the same file system, which link() below needs.
    const std::filesystem::path fresh = path.string() + ".new";
    const std::string shown = path.string();
    ::unlink(fresh.c_str());
    // With O_EXCL the file must be new, so the key goes into no file or link already there. The
    // mode holds from creation; a umask can only narrow it, so read_key's check of the permissions
    // passes.
    int fd =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only);
    if (fd < 0)
        throw HostError(system_error("cannot create " + fresh.string()));
    size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the text; the next round goes on from written.
        ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0) {
            // Worded before close and unlink, which may overwrite errno.
            const std::string why = system_error("cannot write the SSH host key to " + shown);
            ::close(fd);
            ::unlink(fresh.c_str());
            throw HostError(why);
        }
        written += static_cast<size_t>(wrote);
    }
    // Flushed before the link below, so that the final name is not given to data still waiting to
    // be written.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const std::string why = system_error("cannot write the SSH host key to " + shown);
        ::unlink(fresh.c_str());
        throw HostError(why);
    }
    // Unlike rename, link never replaces an existing path. On success the file has two names, and
    // the unlink takes away the spare one.
    const int linked = ::link(fresh.c_str(), path.c_str());
    const int error = errno;
    ::unlink(fresh.c_str());
    if (linked != 0 && error != EEXIST) {
        // Puts back link's error, which the unlink may have changed, for system_error to read.
        errno = error;
        throw HostError(system_error("cannot give the SSH host key its name " + shown));
    }
}

// When another start's file won in write_new_key, the key returned here is not the one on disk.
SshKey make_key(const std::filesystem::path& path) {
    ssh_key raw = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK)
        throw HostError("cannot make an Ed25519 key for " + path.string());
    SshKey key(raw);
    char* text = nullptr;
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK)
        throw HostError("cannot write out the new SSH host key for " + path.string());
    std::string kept(text);
    // Wiped before it is freed; explicit_bzero is not optimised away as a plain memset might be.
    explicit_bzero(text, kept.size());
    ssh_string_free_char(text);
    if (kept.empty() || kept.back() != '\n')
        kept += '\n';
    try {
        write_new_key(path, kept);
    } catch (...) {
        explicit_bzero(kept.data(), kept.size());
        throw;
    }
    explicit_bzero(kept.data(), kept.size());
    return key;
}

SshKey read_key(const std::filesystem::path& path) {
    const std::string shown = path.string();
    struct stat status {};
    // lstat looks at the link itself; stat would follow it, and the symbolic link test below would
    // never hold.
    if (::lstat(path.c_str(), &status) != 0)
        throw HostError(system_error("cannot read the SSH host key " + shown));
    if (S_ISLNK(status.st_mode))
        throw HostError(shown +
                        " is a symbolic link; the board keeps its SSH host key only in a "
                        "file of its own");
    if (!S_ISREG(status.st_mode))
        throw HostError(shown + " is not a regular file");
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
    if ((status.st_mode & 077) != 0)
        throw HostError(shown +
                        " can be read or written by others; a host key must be its owner's "
                        "only (chmod 600 it, or remove it for a new one)");
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
        throw HostError(shown + " holds no SSH private key that can be read");
    SshKey key(raw);
    if (ssh_key_type(key.get()) != SSH_KEYTYPE_ED25519 || !ssh_key_is_private(key.get()))
        throw HostError(shown + " holds no Ed25519 private key");
    return key;
}

}  // namespace

HostKey load_or_make_host_key(const std::filesystem::path& directory) {
    const std::filesystem::path path = directory / ssh_host_key_file_name;
    HostKey host;
    struct stat status {};
    // Only a missing name leads to a new key. A dangling symbolic link counts as present here and
    // is refused by read_key.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw HostError(system_error("cannot read the SSH host key " + path.string()));
        make_key(path);
        host.made = true;
    }
    // Read back, also when just made: the board serves the key that is on disk.
    host.key = read_key(path);
    host.fingerprint = sha256_fingerprint(host.key.get());
    return host;
}

}  // namespace zantok::server
