// The embedded host with the ZANTOK module loaded into it, for one run of a verb or a server.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "runtime/bbs_lock.h"
#include "runtime/module_library.h"
#include "runtime/runtime.h"

namespace zantok {

// Refuses (HostError) a directory that does not exist or holds no account database, so that
// nothing lays out a BBS's files where there is none.
void require_bbs_directory(const std::filesystem::path& directory);

// The one way a command opens a BBS for writing: a directory that is no BBS is refused
// (require_bbs_directory) before the lock file is made in it, and then the BBS's lock is taken
// (BbsBusy when another writer holds it).
BbsLock lock_bbs_for_writing(const std::filesystem::path& directory);

// Whether a session holds its directory's lock all through (the commands, which write the audit
// trail from start-up on), or leaves it to its owner: a long-running host takes the lock around
// each night, and a preview on a private copy needs none.
enum class SessionLock { whole_session, left_to_owner };

// Owns a Runtime on the options' directory and, once started, the module library loaded from
// library.
class ModuleSession {
  public:
    // A directory that is no BBS is refused (require_bbs_directory) before anything is made in it;
    // with SessionLock::whole_session the BBS's lock is taken next (lock_bbs_for_writing), before
    // the runtime opens any file, and let go only after the runtime has closed them all.
    ModuleSession(RuntimeOptions options, std::filesystem::path library,
                  SessionLock lock = SessionLock::whole_session);
    // Never throws; a module still running is left unshut (shutdown() is the caller's choice).
    ~ModuleSession() = default;
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    Runtime& runtime() { return *runtime_; }

    // Loads the module library and calls its entry through the runtime (HostError on failure).
    // module_host, when given, is what the module is bound to instead of the runtime: a wrapper
    // of it that the caller keeps alive as long as the module runs.
    void start(HostServices* module_host = nullptr);
    // Calls the module's shutdown routine.
    void shutdown();

  private:
    std::filesystem::path library_path_;
    // Declared first so that it is let go last.
    std::optional<BbsLock> lock_;
    // Declared before the runtime, so destroyed after it (the one place that orders the two):
    // the runtime holds routines and records of the module (its ModuleRecord, text variables,
    // scheduled routines) that point into the library, and none may be left to call once the
    // library's code is unloaded.
    std::unique_ptr<ModuleLibrary> library_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace zantok
