// OpenSSH's ssh client run on a pseudo-terminal of its own, as a caller at a terminal runs it,
// for the tests of the board's SSH door.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zantok::testing {

struct SshReadFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How ssh is called: no user or system configuration and no agent, so that only what is named
// here is offered; the board's host key is accepted the first time and kept in known_hosts.
struct SshCall {
    uint16_t port = 0;
    std::string user;
    std::filesystem::path known_hosts;
    // The private key to offer; without one (or more_identities), only a password is tried.
    std::optional<std::filesystem::path> identity{};
    // Keys to offer one after another, in this order.
    std::vector<std::filesystem::path> more_identities{};
    // BatchMode: never a prompt (a refused key ends the call).
    bool batch = false;
    // The loopback address to call from ("127.0.0.2"), so that the board sees another address.
    std::optional<std::string> from{};
    // A command for the board to run, which it refuses.
    std::optional<std::string> command{};
};

// Every wait has a limit, a safety net so that a broken door fails a test instead of hanging it.
class SshClient {
  public:
    // Starts /usr/bin/ssh with a terminal asked for (-tt); std::runtime_error when it cannot.
    explicit SshClient(const SshCall& call);
    // Kills ssh if it still runs, and waits for it.
    ~SshClient();
    SshClient(const SshClient&) = delete;
    SshClient& operator=(const SshClient&) = delete;

    // Everything the terminal showed up to and including text; what came after stays.
    // SshReadFailed, with what came instead, when the limit passes or ssh ends first.
    std::string read_until(const std::string& text, std::chrono::milliseconds limit);
    // Keys typed at the terminal, as they are ("G\r").
    void type(const std::string& keys);
    // Waits for ssh to end and keeps what it showed meanwhile: its exit status, 128 + the
    // signal's number when a signal ended it. SshReadFailed when the limit passes.
    int wait_for_exit(std::chrono::milliseconds limit);
    // What has come and no read_until has taken yet.
    const std::string& pending() const { return received_; }
    pid_t pid() const { return child_; }

  private:
    // False once the terminal is closed (ssh ended) or the deadline passed with nothing.
    bool receive(std::chrono::steady_clock::time_point deadline);

    pid_t child_ = -1;
    int terminal_ = -1;
    bool ended_ = false;
    int status_ = -1;
    std::string received_;
};

// The SHA256 fingerprint ssh-keygen -l shows of a key file or of a known_hosts file's first key;
// empty when it shows none.
std::string keygen_fingerprint(const std::filesystem::path& file);
// Makes an Ed25519 key pair without a passphrase at path (and path.pub); std::runtime_error
// when ssh-keygen fails.
void make_key_pair(const std::filesystem::path& path, const std::string& comment);

}  // namespace zantok::testing
