// Runs the zantok executable with its standard error on a pseudo-terminal, as a sysop at a
// terminal runs it, and captures what each of its outputs got.
#include "tests/support/terminal_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Runs the program to its end in one call, with standard output on a pipe and standard error on a
// pseudo-terminal, and returns both texts with the exit code. The parent sets up the descriptors,
// starts the child, closes its own copies of the child's sides, and then polls both outputs until
// each has ended. Only after that does it wait for the child. There is no time limit, so the call
// lasts as long as an output is held open.
extern char** environ;

namespace zantok::testing {

namespace {

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void fail(const std::string& doing) {
    throw std::runtime_error("run_zantok_on_terminal: " + doing + ": " + std::strerror(errno));
}

// Closes what it holds when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Reads what is there; false once the other side is gone (a pipe's end, a terminal's EIO).
bool drain(Descriptor& from, std::string& into) {
    // One read per call: the caller polls first so that it does not block, and longer output is
    // collected over several turns.
    char buffer[4096];
    const ssize_t got = ::read(from.fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR)
        return true;
    return false;
}

}  // namespace

CommandResult run_zantok_on_terminal(const std::vector<std::string>& args) {
    // Each descriptor closes itself, so a throw from any step below leaks none of them.
    Descriptor terminal, terminal_side, out_read, out_write, null_input;
    if (::openpty(&terminal.fd, &terminal_side.fd, nullptr, nullptr, nullptr) != 0)
        fail("openpty");
    // Set before the child starts. Without raw mode the terminal would turn each "\n" written into
    // "\r\n".
    termios raw{};
    if (::tcgetattr(terminal_side.fd, &raw) != 0)
        fail("tcgetattr");
    ::cfmakeraw(&raw);
    if (::tcsetattr(terminal_side.fd, TCSANOW, &raw) != 0)
        fail("tcsetattr");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        fail("pipe");
    out_read.fd = ends[0];
    out_write.fd = ends[1];
    null_input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input.fd < 0)
        fail("open /dev/null");
    ::fcntl(terminal.fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_side.fd, F_SETFD, FD_CLOEXEC);

    // The originals are all close-on-exec, while the copies dup2 makes as 0, 1 and 2 stay open in
    // the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_input.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, terminal_side.fd, STDERR_FILENO);
    std::string program = ZANTOK_BINARY;
    // argv needs writable strings, and these copies must live until posix_spawn returns.
    std::vector<std::string> copies(args);
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns its error number, whereas fail looks in errno.
        errno = spawned;
        fail("cannot start " + program);
    }
    // While the parent held the child's sides open, neither output would ever report its end and
    // the loop below would not finish.
    terminal_side.reset();
    out_write.reset();
    null_input.reset();

    CommandResult result{0, {}, {}};
    bool out_open = true;
    bool terminal_open = true;
    // Both are read in one loop, because a child blocked on one full output could never finish the
    // other.
    while (out_open || terminal_open) {
        // poll passes over an entry whose descriptor is -1 and sets its revents to 0.
        pollfd watched[2] = {{out_open ? out_read.fd : -1, POLLIN, 0},
                             {terminal_open ? terminal.fd : -1, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        // Any event counts, not just POLLIN: a hangup can come alone, and it takes a read to find
        // the end.
        if (out_open && watched[0].revents != 0)
            out_open = drain(out_read, result.out);
        if (terminal_open && watched[1].revents != 0)
            terminal_open = drain(terminal, result.err);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    // A child ended by SIGTERM, number 15, gives 143.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace zantok::testing
