// A consistent copy of a whole board made while it runs: its SQLite files through SQLite's
// online backup, in steps, and every other file of the board as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zantok {

struct BoardBackupOptions {
    // The VFS every SQLite connection of the backup opens its file through; nullptr for the
    // default (the tests name the fault-injecting one).
    const char* sqlite_vfs = nullptr;
    // How much of an SQLite file one step copies: a step holds the file's read lock, so a writer
    // waits at most this long for it.
    int64_t bytes_per_step = 1 << 20;
    // Rounds copied in steps before the last, which copies what is still changing in one step
    // per file while it holds the read lock of every file, so that the copy ends however busy
    // the board is.
    int stepped_rounds = 4;
    // How long a file that another process keeps locked is waited for at each step.
    std::chrono::milliseconds busy_timeout{5000};
    // The files that hold the callers' secrets and the host's key (passwords.dat, keys.dat, the
    // SSH host key), copied for their owner alone (0600) whatever mode the board gives them.
    std::vector<std::string> owner_only{};
};

// One file of the backup.
struct BackedUpFile {
    std::string name;
    uintmax_t size = 0;
    bool sqlite = false;  // copied through SQLite's online backup
};

// What the backup copied, in the order of the names, and what it left out and why.
struct BoardBackup {
    std::vector<BackedUpFile> files;
    std::vector<std::string> left_out;  // "NAME: why", e.g. a directory inside the board
    int rounds = 0;                     // rounds of copying the SQLite files took (1 when quiet)
};

// Copies the board in directory to destination, which must not exist or be an empty directory.
// The copy is built in destination with ".partial" appended and renamed to destination at the
// end: a failure removes what was built and throws a HostError saying what failed, where and why,
// and leaves destination as it was. The copy has the board's private modes: the owner_only files
// and every file the board keeps for its owner alone 0600, every other file at most 0640, the
// directory 0750.
//
// Left out: the writer's lock file, SQLite's side files (the backup copies each file whole) and
// the markers of nights under way (the copy holds no night begun and not ended, so none of them
// is true of it).
//
// The SQLite files are a snapshot of one moment: the copy is repeated for a file that another
// process changed while the files were copied, until none changed from its copy to the end.
BoardBackup back_up_board(const std::filesystem::path& directory,
                          const std::filesystem::path& destination,
                          const BoardBackupOptions& options = {});

}  // namespace zantok
