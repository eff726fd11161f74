// Runs the zantok executable as a child process and captures what it prints.
#include "tests/support/cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// Starts the executable with its three standard streams on pipes, then serves all of them from one
// poll loop until both output streams end, and finally reaps the child and turns its status into
// an exit code. Serving them together matters: writing all input before reading could leave parent
// and child each waiting on a full pipe.
extern char** environ;

namespace zantok::testing {

namespace {

// Owns both ends; -1 marks a closed one, so closing early and again in the destructor closes each
// descriptor once.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int ends[2];
        // Close-on-exec keeps the original descriptors out of the child; the copies dup2 makes
        // there do not carry the flag.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("run_zantok: pipe: ") + std::strerror(errno));
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read() {
        if (read_end >= 0)
            ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0)
            ::close(write_end);
        write_end = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

CommandResult run_zantok(const std::vector<std::string>& args, const std::string& stdin_text) {
    Pipe input, output, errors;
    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, input.read_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, output.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, errors.write_end, STDERR_FILENO);

    std::string program = ZANTOK_BINARY;
    std::vector<char*> argv;
    argv.push_back(program.data());
    // argv needs writable char pointers, so it points into these copies, which must stay alive and
    // unresized until the spawn.
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    int spawned =
        posix_spawn(&child, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0)
        throw std::runtime_error("run_zantok: cannot start " + program + ": " +
                                 std::strerror(spawned));
    // The parent must drop the child's ends: while it held a write end, reading that pipe would
    // never reach end of file.
    input.close_read();
    output.close_write();
    errors.close_write();

    // A child that stops reading must not stop us writing: a write to a closed pipe is EPIPE.
    struct sigaction ignore {
    }, previous{};
    // Done after the spawn because an ignored signal stays ignored across exec and the child would
    // inherit it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    CommandResult result{0, {}, {}};
    size_t written = 0;
    // With no text the child sees end of file at once. Otherwise writes are non-blocking, so a
    // full pipe gives a short write or EAGAIN instead of stalling the loop.
    if (stdin_text.empty())
        input.close_write();
    else
        ::fcntl(input.write_end, F_SETFL, O_NONBLOCK);
    while (output.read_end >= 0 || errors.read_end >= 0) {
        // Rebuilt each round from the ends still open; a null sink marks the entry for the child's
        // input.
        pollfd watched[3];
        nfds_t count = 0;
        Pipe* owners[3];
        std::string* sinks[3];
        if (output.read_end >= 0) {
            watched[count] = {output.read_end, POLLIN, 0};
            owners[count] = &output;
            sinks[count++] = &result.out;
        }
        if (errors.read_end >= 0) {
            watched[count] = {errors.read_end, POLLIN, 0};
            owners[count] = &errors;
            sinks[count++] = &result.err;
        }
        if (input.write_end >= 0) {
            watched[count] = {input.write_end, POLLOUT, 0};
            owners[count] = &input;
            sinks[count++] = nullptr;
        }
        if (::poll(watched, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0)
                continue;
            if (sinks[i] == nullptr) {
                ssize_t n = ::write(input.write_end, stdin_text.data() + written,
                                    stdin_text.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                // A real write error, such as EPIPE, counts the text as finished so that the pipe
                // is closed below.
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    written = stdin_text.size();
                if (written >= stdin_text.size())
                    input.close_write();
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
            if (n > 0)
                sinks[i]->append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                owners[i]->close_read();
        }
    }
    // The child may close its outputs before taking all its input; this gives it end of file
    // before the wait.
    input.close_write();
    sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by signal 9 yields 137, the shell's convention.
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    return result;
}

}  // namespace zantok::testing
