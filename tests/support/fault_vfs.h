// A test SQLite VFS over the default one: counts the file calls a run makes, fails a chosen one
// with a chosen error, or from a chosen call on lets nothing more reach the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zantok::testing {

// The calls the VFS counts, each per file.
enum class FileCall { open, write, sync, truncate, lock, remove };
const char* file_call_name(FileCall call);

// One counted call: which file (its name without the directory, "mail.dat-journal"; every
// super-journal is "super-journal", since its name is random), which call, and how many calls of
// that kind that file had had before it (0 for the first).
struct CallPoint {
    std::string file;
    FileCall call = FileCall::write;
    int index = 0;
    std::string text() const;
};

// Fail the index-th call of one kind on a file whose name ends in file_suffix, with error (an
// SQLite result code such as SQLITE_IOERR_WRITE or SQLITE_FULL); the call is not passed on.
struct InjectedFault {
    std::string file_suffix;
    FileCall call = FileCall::write;
    int index = 0;
    int error = 0;
};

// The VFS is registered once, under vfs_name, and never made the default: only a connection
// opened with its name uses it. Its state is process-wide; a test sets it up before the run it
// watches and clears it after.
class FaultVfs {
  public:
    static constexpr const char* vfs_name = "zantok-fault";

    // Registers the VFS when it is not yet; returns its name for RuntimeOptions::sqlite_vfs.
    static const char* install();

    // Forgets the calls counted and any fault or lost power.
    static void reset();
    // Every counted call since reset(), in order.
    static std::vector<CallPoint> calls();
    // How many calls since reset() were faults that were injected.
    static int faults_injected();

    static void inject(const InjectedFault& fault);
    // From the call-th counted call on (0 is the first after reset), writes, truncations, syncs
    // and removals report success and do nothing, as when the power fails: the disk keeps what
    // it held then. Opens and locks still work, so the process goes on as if nothing happened.
    static void lose_power_at(int call);
    static bool power_lost();
};

}  // namespace zantok::testing
