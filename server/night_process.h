// The board's night in a process of its own: the very `zantok nightly` that cron runs, so that
// callers go on while it works, and its one line of JSON read back on the loop.
#pragma once

#include <sys/types.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

namespace zantok::server {

// The night's child has its own module, its own connection to the BBS's files and takes the
// BBS's writer lock itself: the board's loop only reads its two pipes and waits for it without
// blocking. The child runs in a process group of its own, so that a Ctrl-C meant for the board
// does not kill a night half-way; a night under way when the board goes down finishes on its own.
class NightProcess {
  public:
    struct Outcome {
        bool kept = false;
        // kept: the night's event, as `zantok nightly --event` prints it.
        nlohmann::json event;
        // not kept: why, as the child said it on its standard error (or how it ended).
        std::string failure;
    };
    using Done = std::function<void(Outcome)>;

    // Starts command (argv[0] a path) with environment additions; done comes on the loop once
    // the child has ended and both its pipes are read. A HostError when it cannot be started.
    NightProcess(asio::io_context& loop, const std::vector<std::string>& command,
                 const std::vector<std::string>& environment_additions, Done done);
    // Stops reading; a child still running is left to finish its night (and is reaped by the
    // board's own end, or by init once the board is gone).
    ~NightProcess();
    NightProcess(const NightProcess&) = delete;
    NightProcess& operator=(const NightProcess&) = delete;

    pid_t pid() const { return pid_; }

  private:
    struct Pipe {
        explicit Pipe(asio::io_context& loop) : end(loop) {}
        asio::posix::stream_descriptor end;
        std::array<char, 4096> buffer{};
        std::string text;
        bool open = true;
    };
    void read(Pipe& pipe, size_t most);
    void wait_for_exit();
    void finish(int status);

    pid_t pid_ = -1;
    Pipe out_;
    Pipe errors_;
    asio::steady_timer reaper_;
    Done done_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zantok::server
