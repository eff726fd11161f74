// `zantok serve` run as a child process for the tests: the port it listens on, the lines of the
// sysop's view as they come, a signal, and its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zantok::testing {

struct ServerFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every wait has a limit, a safety net so that a broken server fails a test instead of hanging
// it; no test depends on how soon anything comes.
class ServerProcess {
  public:
    // Runs ZANTOK_BINARY serve --dir directory with the arguments after, and returns once the
    // view has said where it listens. Without --listen among them, the telnet door listens on
    // 127.0.0.1:0 (port() says where; 0 with --listen off); without --night-at, the night comes
    // at 23:59. ServerFailed, with what the server wrote
    // to standard error, when it ends or says nothing of the kind first.
    ServerProcess(const std::filesystem::path& directory, const std::vector<std::string>& args);
    // Kills the server if it still runs, and waits for it.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return child_; }
    // The first line of the view not yet waited for that holds text (the lines before it are
    // passed over, and stay in lines()). ServerFailed when the limit passes or the view ends.
    std::string wait_for_line(const std::string& text, std::chrono::milliseconds limit);
    // Every line of the view so far.
    const std::vector<std::string>& lines() const { return lines_; }
    void send_signal(int signal);
    // Waits for the server to end and reads the rest of its view: the exit status, 128 + the
    // signal's number when a signal ended it. ServerFailed when the limit passes.
    int wait_for_exit(std::chrono::milliseconds limit);
    // What the server wrote to standard error (complete once it has ended).
    const std::string& errors() const { return errors_; }

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline);
    void read_errors();

    pid_t child_ = -1;
    int out_ = -1;
    int err_ = -1;
    uint16_t port_ = 0;
    std::string partial_;
    std::vector<std::string> lines_;
    size_t next_line_ = 0;
    std::string errors_;
    bool ended_ = false;
    int status_ = -1;
};

}  // namespace zantok::testing
