// A child process timed, its peak memory read from wait4, and its disk sampled on a thread of
// its own so that the wait for its end is not cut into slices.
#include "bench/support/child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>

extern char** environ;

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

// The pause between two samples, not their period: the time a walk of the directories takes comes
// on top.
constexpr auto disk_sample_interval = std::chrono::milliseconds(20);

// Samples the watched directories until stopped and keeps the largest growth seen.
class DiskWatch {
  public:
    // The starting size is measured before the sampler exists, and the peak starts equal to it, so
    // the growth reported is never negative. With no directories to watch, no thread is started.
    explicit DiskWatch(std::vector<fs::path> directories)
        : directories_(std::move(directories)),
          at_start_(allocated_bytes(directories_)),
          peak_(at_start_) {
        if (directories_.empty())
            return;
        sampler_ = std::jthread([this](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            while (!stop.stop_requested()) {
                sample();
                // The predicate is always false, so the wait ends either when the interval is over
                // or at once when a stop is requested. The mutex guards no data; the wait merely
                // needs a lock.
                wake.wait_for(lock, stop, disk_sample_interval, [] { return false; });
            }
        });
    }
    // From now on the unnamed files pid holds open count too.
    void follow(pid_t pid) { child_.store(pid); }
    // Stops the sampler, takes a last sample and gives the peak growth.
    int64_t stop() {
        if (directories_.empty())
            return 0;
        // The sampler is joined first, so the last sample runs alone and nothing can raise the
        // peak after it is read.
        sampler_.request_stop();
        sampler_.join();
        sample();
        return peak_.load() - at_start_;
    }

  private:
    void sample() {
        const pid_t child = child_.load();
        const int64_t now =
            allocated_bytes(directories_) + (child > 0 ? unnamed_open_file_bytes(child) : 0);
        int64_t peak = peak_.load();
        // Raises the peak and never lowers it. A failed exchange loads the current value into
        // peak, and the comparison is then made again.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
    }

    // Members are initialised in this order, and at_start_ is computed from directories_. The
    // thread comes last so that it is destroyed, and thereby stopped and joined, before the
    // members it uses.
    std::vector<fs::path> directories_;
    int64_t at_start_;
    std::atomic<int64_t> peak_;
    std::atomic<pid_t> child_{-1};
    std::jthread sampler_;
};

// An inherited variable that the command sets itself is left out, so no name appears twice because
// of an override. The equals sign is part of the match: a setting for TMP replaces TMP=/a but
// leaves TMPDIR=/b alone.
std::vector<std::string> child_environment(const ChildCommand& command) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const bool overridden =
            std::any_of(command.environment.begin(), command.environment.end(),
                        [&](const auto& setting) { return text.starts_with(setting.first + "="); });
        if (!overridden)
            variables.push_back(text);
    }
    for (const auto& [name, value] : command.environment) variables.push_back(name + "=" + value);
    return variables;
}

// Gives the null-terminated form that posix_spawn takes. The pointers are good only while the
// strings in texts live unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string command_line(const ChildCommand& command) {
    std::string line;
    for (const std::string& word : command.words) line += (line.empty() ? "" : " ") + word;
    return line;
}

// Holds no more than count lines once each is read, dropping the oldest. A file that cannot be
// opened gives an empty text.
std::string last_lines(const fs::path& file, size_t count) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        if (lines.size() > count)
            lines.erase(lines.begin());
    }
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

}  // namespace

// Counts disk blocks, in units of 512 bytes, and not file lengths, so holes in sparse files add
// nothing. Symbolic links are not followed. Errors are taken as codes because files may vanish
// while the child runs; one that stops the walk keeps what was added so far.
int64_t allocated_bytes(const std::vector<fs::path>& directories) {
    int64_t total = 0;
    for (const fs::path& directory : directories) {
        std::error_code error;
        fs::recursive_directory_iterator entry(directory, error), end;
        for (; !error && entry != end; entry.increment(error)) {
            struct stat status {};
            if (::lstat(entry->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
                total += static_cast<int64_t>(status.st_blocks) * 512;
        }
    }
    return total;
}

// Finds files that have been deleted but still take up space because the process holds them open,
// which a walk of directories cannot see. They count wherever they lie, not only in the watched
// directories. If the process's descriptor list cannot be read, the result is 0.
int64_t unnamed_open_file_bytes(int pid) {
    int64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> counted;  // a file open twice counts once
    std::error_code error;
    fs::directory_iterator entry(fs::path("/proc") / std::to_string(pid) / "fd", error), end;
    for (; !error && entry != end; entry.increment(error)) {
        struct stat status {};
        if (::stat(entry->path().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_nlink == 0 && counted.insert({status.st_dev, status.st_ino}).second)
            total += static_cast<int64_t>(status.st_blocks) * 512;
    }
    return total;
}

ChildRun run_child(const ChildCommand& command) {
    if (command.words.empty())
        throw std::runtime_error("run_child: no program to run");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, command.standard_output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, command.standard_error.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Copies, because posix_spawn wants pointers to non-const characters and the command is const.
    std::vector<std::string> words = command.words;
    std::vector<std::string> environment = child_environment(command);
    std::vector<char*> argv = pointers_to(words);
    std::vector<char*> envp = pointers_to(environment);

    // Created before the clock starts, so the first walk of the directories is not timed and the
    // baseline holds nothing the child wrote.
    DiskWatch disk(command.watched_directories);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // The program is not searched for in PATH, so the first word must be a path to it. A failure
    // comes back as the return value and not in errno.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        disk.stop();
        throw std::runtime_error("cannot start " + command.words[0] + ": " +
                                 std::strerror(spawned));
    }
    disk.follow(pid);
    int status = 0;
    rusage usage{};
    // A signal to this process can interrupt the wait while the child still runs, so EINTR means
    // wait again.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            disk.stop();
            throw std::runtime_error("cannot wait for " + command.words[0] + ": " +
                                     std::strerror(errno));
        }
    }
    // Read before disk.stop(), whose last walk of the directories would otherwise be added to the
    // child's time.
    const auto ended = std::chrono::steady_clock::now();

    ChildRun run;
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.wall_seconds = std::chrono::duration<double>(ended - started).count();
    run.peak_rss_kib = usage.ru_maxrss;
    run.peak_disk_growth_bytes = disk.stop();
    return run;
}

// For callers that have no use for a failed run: any status but 0 becomes an exception carrying
// the command and the last five lines of its standard error.
ChildRun run_child_to_success(const ChildCommand& command) {
    const ChildRun run = run_child(command);
    if (run.exit_status != 0)
        throw std::runtime_error(command_line(command) + " ended with status " +
                                 std::to_string(run.exit_status) +
                                 "; its last words:" + last_lines(command.standard_error, 5));
    return run;
}

}  // namespace zantok::bench
