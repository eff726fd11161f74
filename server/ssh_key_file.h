// keys.dat: the SSH public keys each user may log on with through the board's SSH door, and the
// reading of an OpenSSH public key line.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/private_database.h"

namespace zantok::server {

// One public key: its type ("ssh-ed25519"), the base64 of its blob as the .pub file holds it, its
// fingerprint as ssh-keygen -l shows it ("SHA256:..."), and the comment after it (may be empty).
struct PublicKey {
    std::string type;
    std::string base64;
    std::string fingerprint;
    std::string comment;
};

// The key of one line of an OpenSSH public key file ("ssh-ed25519 AAAA... comment"), or why the
// line is none: a private key, a certificate, options before the key, a type libssh does not
// know, a blob that is not base64 of a key of its type.
struct ReadKey {
    std::optional<PublicKey> key;
    std::string problem;
};
ReadKey read_public_key_line(const std::string& line);

// An SQLite database of its own in the BBS directory, beside passwords.dat and made, kept and
// refused as it is: mode 0600 from its first byte, never a symbolic link, made by the first
// add. User-ids compare without regard to ASCII letter case; a user holds each key (by its
// fingerprint) once. Every change is one transaction, committed before the call returns; a file
// another process holds is waited for as long as busy_timeout. Every failure is a HostError
// naming the file and the reason.
class SshKeyFile {
  public:
    static constexpr const char* file_name = "keys.dat";

    explicit SshKeyFile(const std::filesystem::path& bbs_directory,
                        std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
    SshKeyFile(const SshKeyFile&) = delete;
    SshKeyFile& operator=(const SshKeyFile&) = delete;

    // Adds the key for user_id (the caller has checked that it is an account); false when the
    // user holds it already, and nothing changes.
    bool add(const std::string& user_id, const PublicKey& key);
    // Removes the user's key of that fingerprint; false when the user holds none such.
    bool remove(const std::string& user_id, const std::string& fingerprint);
    // The user's keys in the order they were added; none when the file is not there.
    std::vector<PublicKey> keys_of(const std::string& user_id);
    // Removes every key of the user (an account deleted); how many there were.
    int remove_all(const std::string& user_id);

    const std::filesystem::path& path() const { return database_.path(); }

  private:
    PrivateDatabase database_;
};

}  // namespace zantok::server
