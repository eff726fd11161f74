// One command run as a child process, as a sysop runs it: its wall time, exit status, peak
// resident memory (from wait4) and, when asked, the most disk it took at any moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zantok::bench {

struct ChildCommand {
    std::vector<std::string> words;         // the program (an absolute path) and its arguments
    std::filesystem::path standard_output;  // truncated and written; standard input is /dev/null
    std::filesystem::path standard_error;
    // Set in the child's environment over the bench's own (TMPDIR, say).
    std::vector<std::pair<std::string, std::string>> environment;
    // Directories whose allocated size is sampled while the child runs, with the files the child
    // holds open that have no name (unlinked, or made with O_TMPFILE), which no walk of a
    // directory finds; the peak growth over the directories' size at the start is reported.
    std::vector<std::filesystem::path> watched_directories;
};

struct ChildRun {
    int exit_status = 0;  // the exit code, or 128 + the signal that ended it
    double wall_seconds = 0;
    int64_t peak_rss_kib = 0;
    int64_t peak_disk_growth_bytes = 0;  // 0 when no directory was watched
};

// Runs the command to its end. A child that cannot be started is a std::runtime_error naming
// the program and why; a child that fails is not: its status is in the result.
ChildRun run_child(const ChildCommand& command);

// The same, and a std::runtime_error saying what ran and the last lines it wrote to standard
// error when its status is not 0.
ChildRun run_child_to_success(const ChildCommand& command);

// The bytes allocated to the regular files under each directory (recursively); files that
// vanish while they are counted are passed over.
int64_t allocated_bytes(const std::vector<std::filesystem::path>& directories);

// The bytes allocated to the regular files that process pid holds open and that no name leads
// to any more; 0 once it has ended.
int64_t unnamed_open_file_bytes(int pid);

}  // namespace zantok::bench
