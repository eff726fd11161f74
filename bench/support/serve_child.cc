// `zantok serve` as a child: spawned with its view on a pipe, each line of the view parsed as it
// comes, SIGTERM and wait4 at the end.
#include "bench/support/serve_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace zantok::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ServeChild::ServeChild(const fs::path& zantok, const fs::path& directory,
                       const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the pipe for the view of zantok serve");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> words = {zantok.string(), "serve",       "--dir", directory.string(),
                                      "--listen",      "127.0.0.1:0", "--json"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    view_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + words[0]);
    }
    const nlohmann::json listening = next_event("listening", std::chrono::seconds(60));
    const std::string address = listening["address"];
    port_ = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

ServeChild::~ServeChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(view_);
}

bool ServeChild::read_view() {
    char buffer[65536];
    const ssize_t got = ::read(view_, buffer, sizeof buffer);
    if (got <= 0)
        return false;
    partial_.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        events.push_back(nlohmann::json::parse(partial_.substr(0, end)));
        partial_.erase(0, end + 1);
    }
    return true;
}

nlohmann::json ServeChild::next_event(const std::string& event, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (size_t seen = 0;;) {
        for (; seen < events.size(); ++seen)
            if (events[seen]["event"] == event)
                return events[seen];
        if (Clock::now() > deadline)
            throw std::runtime_error("the server's view did not say " + event + " in time");
        pollfd ready{view_, POLLIN, 0};
        if (::poll(&ready, 1, 1000) > 0 && !read_view())
            throw std::runtime_error("the server's view ended before it said " + event);
    }
}

std::pair<int, long> ServeChild::stop() {
    ::kill(pid_, SIGTERM);
    while (read_view()) {
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

}  // namespace zantok::bench
