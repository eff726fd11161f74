// The zantok executable run as a child that the test holds up or hems in: its standard output a
// small pipe the test reads only when it chooses, so that the child waits mid-write, and the size
// of the files it may write limited, so that a write past it fails for real.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"

namespace zantok::testing {

struct ZantokChildLimits {
    // RLIMIT_FSIZE for the child, 0 for none: a write that would make a file longer fails
    // (EFBIG; the signal that would end the child is ignored).
    uint64_t file_size_limit = 0;
};

class ZantokChild {
  public:
    // Starts ZANTOK_BINARY with args; its output waits in a pipe of one page until finish().
    // Throws std::runtime_error when the child cannot be started.
    explicit ZantokChild(const std::vector<std::string>& args, ZantokChildLimits limits = {});
    // Kills a child still running, and waits for it.
    ~ZantokChild();
    ZantokChild(const ZantokChild&) = delete;
    ZantokChild& operator=(const ZantokChild&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the child's output fills its pipe (so that the child waits to write more) or
    // the child ends; true in the first case. Gives up with false after a minute.
    bool wait_until_its_output_waits();
    // Reads what the child prints until it ends, and its exit status.
    CommandResult finish();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    size_t pipe_size_ = 0;
    bool ended_ = false;  // reaped while waiting: last_status_ is its status
    int last_status_ = 0;
};

}  // namespace zantok::testing
