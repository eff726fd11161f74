// Which process of which boot of the machine is at work, told so that a process id the system
// gives again is not taken for the process that had it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zantok {

// A process as the host records it: its id, the id of the machine's boot it ran in, when it
// started (in clock ticks since that boot), and its process namespace. A process id alone is
// given again once its process has ended; with the boot and the start time it names one process
// only, among the processes of its namespace (another namespace, a container's, numbers its own).
struct HostProcess {
    pid_t pid = 0;
    std::string boot;      // /proc/sys/kernel/random/boot_id; empty where it cannot be read
    uint64_t started = 0;  // field 22 of /proc/PID/stat; 0 where it cannot be read
    std::string space;     // the number in the link /proc/self/ns/pid ("pid:[4026531836]")

    // This process.
    static HostProcess self();
    // One word, "PID_BOOT_STARTED_SPACE" (an unknown field "-"), that may stand in a file name;
    // and back, nothing for a text that is not one.
    std::string text() const;
    static std::optional<HostProcess> parse(const std::string& text);

    // Whether the process is still running: one of this boot, of that id, started then, as this
    // process's namespace sees it. Where the start time could not be read, any process of that id
    // counts as running.
    bool running() const;
    bool operator==(const HostProcess&) const = default;
};

}  // namespace zantok
