// `zantok serve` run as a child process for the tests: the port it listens on, the lines of the
// sysop's view as they come, a signal, and its end.
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

// Starts the server with its standard output and standard error on pipes, then turns the output
// bytes into lines that a test can wait for. Bytes go from the pipe through read_some into
// partial_, and from there as whole lines into lines_, where next_line_ marks how far
// wait_for_line has looked. Standard error is read only in wait_for_exit, after the child has been
// reaped, so errors_ stays empty until then. Once ended_ is set the process id is no longer used,
// because the system may give it to another process.
extern char** environ;

namespace zantok::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as no limit at all. Fractions are cut off:
// 0.4 ms left gives 0, so a caller can come back slightly before its deadline and has to check the
// clock itself.
int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ServerProcess::ServerProcess(const std::filesystem::path& directory,
                             const std::vector<std::string>& args) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw ServerFailed(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> words = {ZANTOK_BINARY, "serve", "--dir", directory.string()};
    // A test that says where the telnet door listens (or that it is off) says so itself.
    if (std::find(args.begin(), args.end(), "--listen") == args.end())
        words.insert(words.end(), {"--listen", "127.0.0.1:0"});
    words.insert(words.end(), args.begin(), args.end());
    // A board starts its night at once when the night's time has passed today without one: a test
    // that is not about the night has it come at the end of the day, out of the test's way.
    if (std::find(args.begin(), args.end(), "--night-at") == args.end())
        words.insert(words.end(), {"--night-at", "23:59"});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0)
        throw ServerFailed(std::string("cannot start zantok serve: ") + std::strerror(spawned));
    // The line says where in words, or as the JSON object's address.
    std::string listening;
    try {
        listening = wait_for_line("listening", std::chrono::seconds(60));
    } catch (const ServerFailed&) {
        ::kill(child_, SIGKILL);
        wait_for_exit(std::chrono::seconds(10));
        throw ServerFailed("zantok serve did not start: " + errors_);
    }
    const auto listen = std::find(args.begin(), args.end(), "--listen");
    if (listen != args.end() && std::next(listen) != args.end() && *std::next(listen) == "off")
        return;  // no telnet door: port() is 0
    const size_t at = listening.find("127.0.0.1:") + std::strlen("127.0.0.1:");
    port_ = static_cast<uint16_t>(std::stoi(listening.substr(at)));
}

ServerProcess::~ServerProcess() {
    // kill with -1 would signal every process it may, hence the check of child_.
    if (!ended_ && child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

// Waits for one chunk at most. False covers a passed deadline, a failed poll and the end of the
// stream; only the end also sets out_ to -1, which is how callers tell it apart.
bool ServerProcess::read_some(Clock::time_point deadline) {
    if (out_ < 0)
        return false;
    pollfd ready{out_, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds_until(deadline)) <= 0)
        return false;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) {
        ::close(out_);
        out_ = -1;
        return false;
    }
    partial_.append(buffer, static_cast<size_t>(got));
    // With "ab\ncd" in partial_, "ab" becomes a line and "cd" waits for its newline.
    for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, end));
        partial_.erase(0, end + 1);
    }
    return true;
}

std::string ServerProcess::wait_for_line(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // next_line_ moves past the match too, so waiting twice for the same text finds two
        // different lines.
        for (; next_line_ < lines_.size(); ++next_line_)
            if (lines_[next_line_].find(text) != std::string::npos)
                return lines_[next_line_++];
        // An early false from read_some, as after an interrupted poll, just leads to another turn.
        if (!read_some(deadline) && (out_ < 0 || Clock::now() >= deadline)) {
            std::string seen;
            for (const std::string& line : lines_) seen += "\n  " + line;
            throw ServerFailed("the sysop's view has no line with \"" + text + "\"" +
                               (out_ < 0 ? " (the view ended)" : " (the limit passed)") +
                               "; it said:" + seen);
        }
    }
}

void ServerProcess::send_signal(int signal) {
    if (!ended_)
        ::kill(child_, signal);
}

void ServerProcess::read_errors() {
    char buffer[4096];
    for (ssize_t got; (got = ::read(err_, buffer, sizeof buffer)) > 0;)
        errors_.append(buffer, static_cast<size_t>(got));
}

int ServerProcess::wait_for_exit(std::chrono::milliseconds limit) {
    if (ended_)
        return status_;
    // The output is drained before the wait, because a child blocked on a full pipe could not
    // exit.
    const auto deadline = Clock::now() + limit;
    while (out_ >= 0 && Clock::now() < deadline) read_some(deadline);
    int status = 0;
    for (;;) {
        // WNOHANG keeps the limit in force; a blocking waitpid could outlast it.
        const pid_t done = ::waitpid(child_, &status, WNOHANG);
        if (done == child_)
            break;
        if (Clock::now() >= deadline)
            throw ServerFailed("zantok serve did not end in time");
        ::usleep(10000);
    }
    ended_ = true;
    read_errors();
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

}  // namespace zantok::testing
