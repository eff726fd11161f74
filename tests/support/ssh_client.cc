// OpenSSH's ssh client run on a pseudo-terminal of its own, as a caller at a terminal runs it,
// for the tests of the board's SSH door.
#include "tests/support/ssh_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace zantok::testing {

namespace {

// Folds a waitpid status into one number the way a shell does: a plain exit with 3 gives 3, an end
// by SIGKILL (9) gives 128 + 9 = 137.
int exit_status(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What a command printed on standard output; std::runtime_error when it failed.
std::string output_of(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        // With /dev/null as its input the command meets end of file at any question instead of
        // waiting for an answer, and its error messages stay out of the test's output.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        // execv wants pointers to mutable chars and a null at the end; the pointers lead into
        // args, which stays alive until the exec replaces the process.
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // Read to end of file before waitpid: a child that had filled the pipe would otherwise block
    // for good. End of file comes only because the parent closed its own write end above.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // This also catches a command that could not be started, since the child then exits with 127.
    if (exit_status(status) != 0)
        throw std::runtime_error(args[0] + " failed with status " +
                                 std::to_string(exit_status(status)));
    return text;
}

}  // namespace

SshClient::SshClient(const SshCall& call) {
    std::vector<std::string> args = {
        "/usr/bin/ssh", "-tt",
        "-F",           "/dev/null",
        "-p",           std::to_string(call.port),
        "-o",           "StrictHostKeyChecking=accept-new",
        "-o",           "UserKnownHostsFile=" + call.known_hosts.string(),
        "-o",           "GlobalKnownHostsFile=/dev/null",
        "-o",           "IdentityAgent=none",
        "-o",           "IdentitiesOnly=yes",
        "-o",           "LogLevel=ERROR"};
    // The single identity goes ahead of more_identities, so it is the first key named to ssh.
    std::vector<std::filesystem::path> identities = call.more_identities;
    if (call.identity)
        identities.insert(identities.begin(), *call.identity);
    // Each branch leaves ssh one method of authentication, so a refused key ends in failure and
    // not in a password prompt.
    if (!identities.empty()) {
        for (const auto& identity : identities) args.insert(args.end(), {"-i", identity.string()});
        args.insert(args.end(), {"-o", "PreferredAuthentications=publickey"});
    } else {
        args.insert(args.end(),
                    {"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password"});
    }
    if (call.batch)
        args.insert(args.end(), {"-o", "BatchMode=yes"});
    if (call.from)
        args.insert(args.end(), {"-b", *call.from});
    // The options must all be in place by now: ssh takes what follows the destination as the
    // remote command.
    args.push_back(call.user + "@127.0.0.1");
    if (call.command)
        args.push_back(*call.command);

    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    // The child gets the terminal as its controlling terminal and standard streams, which lets ssh
    // prompt for a password there; terminal_ is the side this process reads and types on.
    child_ = ::forkpty(&terminal_, nullptr, nullptr, &size);
    if (child_ < 0)
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (child_ == 0) {
        ::unsetenv("SSH_AUTH_SOCK");
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

// Once wait_for_exit has reaped the child, its pid may belong to another process, so ended_ keeps
// it from being signalled.
SshClient::~SshClient() {
    if (!ended_ && child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (terminal_ >= 0)
        ::close(terminal_);
}

// Makes one attempt to append terminal output to received_. True means only that the caller may
// try again: an interrupted poll or read returns true with nothing added.
bool SshClient::receive(std::chrono::steady_clock::time_point deadline) {
    if (terminal_ < 0)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd ready{terminal_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR)
        return true;
    if (polled <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
        return true;
    // On Linux, reading a terminal whose other side has closed fails with EIO instead of returning
    // 0, so both count as the end.
    if (got <= 0) {
        // The terminal's other side is gone: ssh ended.
        ::close(terminal_);
        terminal_ = -1;
        return false;
    }
    received_.append(buffer, static_cast<size_t>(got));
    return true;
}

// Looks at what is already held before waiting, so text that came earlier is found at once. With
// "Password: abc" held, waiting for ": " returns "Password: " and leaves "abc". On failure
// received_ is kept whole.
std::string SshClient::read_until(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const size_t at = received_.find(text);
        if (at != std::string::npos) {
            std::string taken = received_.substr(0, at + text.size());
            received_.erase(0, at + text.size());
            return taken;
        }
        if (!receive(deadline))
            throw SshReadFailed("\"" + text + "\" did not come; what came instead:\n" + received_);
    }
}

void SshClient::type(const std::string& keys) {
    size_t sent = 0;
    // A write may take only part of the keys; sent marks where the next one resumes.
    while (sent < keys.size()) {
        const ssize_t wrote = ::write(terminal_, keys.data() + sent, keys.size() - sent);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw std::runtime_error(std::string("cannot type to ssh: ") + std::strerror(errno));
        sent += static_cast<size_t>(wrote);
    }
}

int SshClient::wait_for_exit(std::chrono::milliseconds limit) {
    if (ended_)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Drain the terminal first, or ssh could block on output nobody reads and never end. This
    // stops when the terminal closes or the limit passes.
    while (receive(deadline)) {
    }
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The terminal can close shortly before the process can be reaped, so ask without blocking
        // and retry every 10 ms until the deadline.
        const pid_t done = ::waitpid(child_, &status, WNOHANG);
        if (done == child_) {
            ended_ = true;
            status_ = exit_status(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw SshReadFailed("ssh did not end; what came meanwhile:\n" + received_);
}

std::string keygen_fingerprint(const std::filesystem::path& file) {
    std::istringstream words(
        output_of({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", file.string()}));
    // ssh-keygen -l prints the key's length, then the fingerprint, so the second word is the one
    // wanted; with no output it stays empty.
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    return fingerprint;
}

void make_key_pair(const std::filesystem::path& path, const std::string& comment) {
    // The output is dropped; output_of is used because it waits for the command and throws when it
    // fails.
    output_of({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f",
               path.string()});
}

}  // namespace zantok::testing
