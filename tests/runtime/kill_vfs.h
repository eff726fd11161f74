// A test SQLite VFS over the default one that counts the file calls a run makes and kills the
// process (SIGKILL) as a chosen one reaches it, before it is passed on: the files are then as a
// process killed at that point leaves them.
#pragma once

#include <vector>

#include "tests/support/fault_vfs.h"

namespace zantok::testing {

// Counts calls as FaultVfs does (each kind per file, a super-journal by that name); only a
// connection opened with vfs_name uses it. Its state is process-wide and is inherited by a forked
// child, which is where the kill is meant to happen.
class KillVfs {
  public:
    static constexpr const char* vfs_name = "zantok-kill";

    // Registers the VFS when it is not yet; returns its name for RuntimeOptions::sqlite_vfs.
    static const char* install();
    // Forgets the calls counted and the point to kill at.
    static void reset();
    // Every counted call since reset(), in order.
    static std::vector<CallPoint> calls();
    // From now on the process kills itself as the call of point's kind, file and index comes.
    static void kill_at(const CallPoint& point);
};

}  // namespace zantok::testing
