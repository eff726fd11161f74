// The passwords a benchmark's callers log on with, stored in a BBS's passwords.dat.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zantok::bench {

struct CallerPassword {
    std::string user_id;
    std::string password;
};

// Stores each caller's password; the accounts must be stored already. The hashes are made on
// several threads at once (each takes a fraction of a second and 64 MiB, and hundreds one after
// the other take many seconds), in a child process: Linux counts a spawned child's peak memory
// from its parent's, so that a server this process starts afterwards would be reported with the
// hashes' memory. Call it while this process holds no SQLite connection and runs no other
// thread. A std::runtime_error says why a password cannot be stored.
void set_caller_passwords(const std::filesystem::path& directory,
                          const std::vector<CallerPassword>& callers);

}  // namespace zantok::bench
