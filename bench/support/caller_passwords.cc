// Callers' passwords hashed on a few threads, each with a connection of its own to passwords.dat,
// in a child process.
#include "bench/support/caller_passwords.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/credentials.h"

namespace zantok::bench {

namespace {

// Each hash takes 64 MiB while it runs.
constexpr unsigned most_threads = 8;

// Forks a child that stores the passwords on several threads, and brings a failure back to the
// parent as an exception. In the child, workers claim callers through a shared atomic index, and
// the first exception caught is kept under a mutex and rethrown once they are joined. Its message
// reaches the parent through a pipe, while the exit status decides success. The list must not be
// empty here, because its first caller is stored before any thread starts; set_caller_passwords
// returns early for an empty one.
void set_on_threads(const std::filesystem::path& directory,
                    const std::vector<CallerPassword>& callers) {
    // The first makes passwords.dat, so that the threads do not race to make it.
    Credentials(directory).set_password(callers.front().user_id, callers.front().password);
    // Starts at 1 because caller 0 is already stored.
    std::atomic<size_t> next{1};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most_threads);
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i)
        workers.emplace_back([&] {
            try {
                Credentials credentials(directory);
                // The atomic increment gives each index to one worker: with three callers, two
                // workers draw 1 and 2, then 3 and 4, which end their loops.
                for (size_t at; (at = next++) < callers.size();)
                    credentials.set_password(callers[at].user_id, callers[at].password);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure)
                    failure = std::current_exception();
                // Makes the other workers stop after the password they are on.
                next = callers.size();
            }
        });
    // Destroying a jthread joins it, so failure can be read afterwards without the lock.
    workers.clear();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace

void set_caller_passwords(const std::filesystem::path& directory,
                          const std::vector<CallerPassword>& callers) {
    if (callers.empty())
        return;
    int why[2];
    if (::pipe2(why, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe to hash the passwords: ") +
                                 std::strerror(errno));
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(why[0]);
        std::string failure;
        try {
            set_on_threads(directory, callers);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty() && ::write(why[1], failure.data(), failure.size()) < 0)
            failure = "the reason was lost";
        // _exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
        // output would otherwise be written twice.
        _exit(failure.empty() ? 0 : 1);
    }
    ::close(why[1]);
    if (child < 0) {
        // Saved before close, which may change errno.
        const std::string reason = std::strerror(errno);
        ::close(why[0]);
        throw std::runtime_error("cannot fork to hash the passwords: " + reason);
    }
    std::string failure;
    char buffer[512];
    // End of file comes only when no write end is open, so the parent closed its own first.
    // Reading before waitpid keeps a long message from blocking the child on a full pipe.
    for (ssize_t got; (got = ::read(why[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        failure.append(buffer, static_cast<size_t>(got));
    }
    ::close(why[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(
            "the callers' passwords cannot be stored in " +
            (directory / Credentials::file_name).string() + ": " +
            (failure.empty() ? "the process that hashed them failed" : failure));
}

}  // namespace zantok::bench
