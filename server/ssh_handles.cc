// Owners of libssh's objects, each freed by its own libssh call, and the SHA256 fingerprint of a
// key as ssh-keygen -l shows it.
#include "server/ssh_handles.h"

#include "runtime/host_error.h"

namespace zantok::server {

std::string sha256_fingerprint(const ssh_key key) {
    unsigned char* hash = nullptr;
    size_t size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) != SSH_OK)
        throw HostError("cannot take the SHA256 fingerprint of an SSH key");
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
    ssh_clean_pubkey_hash(&hash);
    if (text == nullptr)
        throw HostError("cannot write out the SHA256 fingerprint of an SSH key");
    std::string fingerprint(text);
    ssh_string_free_char(text);
    return fingerprint;
}

}  // namespace zantok::server
