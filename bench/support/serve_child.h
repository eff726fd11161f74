// `zantok serve` run as a child of a benchmark: the port it listens on and its sysop's view, one
// JSON event a line, read as it comes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantok::bench {

class ServeChild {
  public:
    // Runs `zantok serve --dir directory --listen 127.0.0.1:0 --json` with the arguments after,
    // standard input /dev/null and standard error the bench's own, and returns once the view has
    // said where it listens. A std::runtime_error when the server cannot start or says nothing of
    // the kind within a minute.
    ServeChild(const std::filesystem::path& zantok, const std::filesystem::path& directory,
               const std::vector<std::string>& arguments);
    // Kills the server if it still runs, and waits for it.
    ~ServeChild();
    ServeChild(const ServeChild&) = delete;
    ServeChild& operator=(const ServeChild&) = delete;

    uint16_t port() const { return port_; }
    // The read end of the view, for a poll of the bench's own.
    int view() const { return view_; }

    // Takes what the view has written so far into events (one read, which may block when
    // nothing has come); false once the view has ended.
    bool read_view();
    // The first event of the view named event, waiting for it at most limit; a
    // std::runtime_error when it has not come by then or the view ends first.
    nlohmann::json next_event(const std::string& event, std::chrono::seconds limit);
    // SIGTERM, the rest of the view read, then the exit status (128 + the signal that ended it)
    // and the server's peak resident memory in KiB.
    std::pair<int, long> stop();

    // Every event of the view so far, in its order.
    std::vector<nlohmann::json> events;

  private:
    pid_t pid_ = -1;
    int view_ = -1;
    uint16_t port_ = 0;
    std::string partial_;
};

}  // namespace zantok::bench
