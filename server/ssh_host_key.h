// The board's SSH host key: an Ed25519 key in ssh_host_ed25519_key of the board directory, made
// once and kept, so that callers' clients know the board again by its fingerprint.
#pragma once

#include <filesystem>
#include <string>

#include "server/ssh_handles.h"

namespace zantok::server {

inline constexpr const char* ssh_host_key_file_name = "ssh_host_ed25519_key";

struct HostKey {
    SshKey key;               // the private key
    std::string fingerprint;  // "SHA256:...", as ssh-keygen -lf shows it
    bool made = false;        // made by this call: the board had none
};

// The directory's host key, made first when there is none (OpenSSH's private key format, mode
// 0600 from its first byte, written whole before it takes its name). A HostError naming the file
// when it cannot be read or made, is a symbolic link, can be read by others, or holds no Ed25519
// private key.
HostKey load_or_make_host_key(const std::filesystem::path& directory);

}  // namespace zantok::server
