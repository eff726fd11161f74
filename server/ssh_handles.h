// Owners of libssh's objects, each freed by its own libssh call, and the SHA256 fingerprint of a
// key as ssh-keygen -l shows it.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <memory>
#include <string>

namespace zantok::server {

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

struct SshBindFree {
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
using SshBind = std::unique_ptr<ssh_bind_struct, SshBindFree>;

struct SshEventFree {
    void operator()(ssh_event event) const { ssh_event_free(event); }
};
using SshEvent = std::unique_ptr<ssh_event_struct, SshEventFree>;

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's public blob.
std::string sha256_fingerprint(const ssh_key key);

}  // namespace zantok::server
