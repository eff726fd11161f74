// The board's night in a process of its own: the very `zantok nightly` that cron runs, so that
// callers go on while it works, and its one line of JSON read back on the loop.
#include "server/night_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <asio/read.hpp>

#include "runtime/host_error.h"

// Spawns a command with its output and error streams on two pipes and turns what it wrote and how
// it ended into one Outcome. The constructor builds the environment, spawns the child and starts a
// read loop on each pipe. When both pipes have ended, wait_for_exit polls for the child without
// blocking, and finish then judges the status and calls done. The handlers hold a weak pointer to
// alive_, so that one arriving after the object is gone touches none of it.
extern char** environ;

namespace zantok::server {

namespace {

// What the board keeps of each pipe: the event is one line of a few KiB, and an error a sentence;
// anything past this is read and dropped, so that a child cannot fill the board's memory.
constexpr size_t most_event_bytes = 1 << 20;
constexpr size_t most_error_bytes = 64 << 10;
// How often the loop asks whether the child, whose pipes have closed, has ended.
constexpr auto reap_interval = std::chrono::milliseconds(10);

// Closes whichever ends it still holds, so a constructor that throws half-way leaves no descriptor
// open; an end handed on is set to -1 first.
struct PipeEnds {
    int read = -1;
    int write = -1;
    ~PipeEnds() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

void make_pipe(PipeEnds& ends) {
    int both[2];
    // Close-on-exec keeps the pipes out of other programs the board may start; the copies made by
    // dup2 for the child do not carry the flag.
    if (::pipe2(both, O_CLOEXEC) != 0)
        throw HostError(std::string("the night's process: a pipe cannot be made: ") +
                        std::strerror(errno));
    ends.read = both[0];
    ends.write = both[1];
}

// Trailing line ends go first, so that "a\nb\r\n" gives "b" and not an empty line; text of line
// ends alone gives an empty string.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t start = text.find_last_of('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace

NightProcess::NightProcess(asio::io_context& loop, const std::vector<std::string>& command,
                           const std::vector<std::string>& environment_additions, Done done)
    : out_(loop), errors_(loop), reaper_(loop), done_(std::move(done)) {
    PipeEnds out;
    PipeEnds errors;
    make_pipe(out);
    make_pipe(errors);

    std::vector<std::string> environment = environment_additions;
    for (char** each = environ; *each != nullptr; ++each) {
        const std::string entry = *each;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // The name is compared with its "=", so an added "TZ=UTC" replaces an inherited "TZ=..."
        // but leaves "TZDIR=..." alone.
        for (const std::string& added : environment_additions)
            replaced = replaced || added.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    std::vector<char*> argv;
    // argv and envp only point into words and environment, so both must stay unchanged until
    // posix_spawn has returned.
    std::vector<std::string> words = command;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.write, STDERR_FILENO);
    // The board's sockets and files are none of the night's business.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The board ignores SIGPIPE; the night's own command sets what it needs.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The child would otherwise inherit the signal mask of the spawning thread, and a signal
    // blocked there would stay blocked in it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int spawned =
        posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        pid_ = -1;
        throw HostError("the night's process " + command[0] +
                        " cannot be started: " + std::strerror(spawned));
    }
    // The read ends now belong to the stream descriptors. The write ends close with out and errors
    // as the constructor returns; while the board held them, the pipes would never report their
    // end.
    out_.end.assign(std::exchange(out.read, -1));
    errors_.end.assign(std::exchange(errors.read, -1));
    read(out_, most_event_bytes);
    read(errors_, most_error_bytes);
}

NightProcess::~NightProcess() {
    *alive_ = false;
    std::error_code ignored;
    // Closing and cancelling make the pending handlers come with an error, later on the loop; by
    // then alive_ is destroyed and they return at once.
    out_.end.close(ignored);
    errors_.end.close(ignored);
    reaper_.cancel();
}

void NightProcess::read(Pipe& pipe, size_t most) {
    std::weak_ptr<bool> alive = alive_;
    pipe.end.async_read_some(asio::buffer(pipe.buffer),
                             [this, &pipe, most, alive](const std::error_code& error, size_t got) {
                                 if (alive.expired())
                                     return;
                                 // Past the limit the bytes are dropped but reading goes on, since
                                 // a child writing to a full pipe would block and never end.
                                 if (pipe.text.size() < most)
                                     pipe.text.append(pipe.buffer.data(),
                                                      std::min(got, most - pipe.text.size()));
                                 if (!error) {
                                     read(pipe, most);
                                     return;
                                 }
                                 // End of file arrives as an error too. Whichever pipe ends second
                                 // starts the wait, so finish sees both texts complete.
                                 pipe.open = false;
                                 if (!out_.open && !errors_.open)
                                     wait_for_exit();
                             });
}

void NightProcess::wait_for_exit() {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    // waitpid gives 0 while the child still runs, and the timer then asks again, as it does after
    // EINTR. Any other error is passed on as -1, which no real status is taken for.
    if (ended == pid_ || (ended < 0 && errno != EINTR)) {
        finish(ended == pid_ ? status : -1);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    reaper_.expires_after(reap_interval);
    reaper_.async_wait([this, alive](const std::error_code& error) {
        if (!error && !alive.expired())
            wait_for_exit();
    });
}

void NightProcess::finish(int status) {
    pid_ = -1;
    Outcome outcome;
    // The sign is tested first because the W macros mean nothing for -1. Only exit status 0 with a
    // last line that parses as JSON counts as kept.
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        try {
            outcome.event = nlohmann::json::parse(last_line(out_.text));
            outcome.kept = true;
        } catch (const std::exception& error) {
            outcome.failure = std::string(
                                  "the night's process ended well, but its event cannot "
                                  "be read: ") +
                              error.what();
        }
    } else {
        std::string said = last_line(errors_.text);
        // The child's own prefix of 8 characters is cut: "zantok: disk full" is told as "disk
        // full".
        if (said.rfind("zantok: ", 0) == 0)
            said.erase(0, 8);
        if (status < 0)
            outcome.failure = "the night's process cannot be waited for";
        else if (WIFSIGNALED(status))
            outcome.failure = std::string("the night's process was killed by signal ") +
                              std::to_string(WTERMSIG(status)) +
                              (said.empty() ? "" : " (" + said + ")");
        else
            outcome.failure = said.empty() ? "the night's process failed with exit status " +
                                                 std::to_string(WEXITSTATUS(status))
                                           : said;
    }
    // done may destroy this object, so it is moved to a local first and no member is used after
    // the call.
    Done done = std::move(done_);
    done(std::move(outcome));
}

}  // namespace zantok::server
