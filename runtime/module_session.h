// The embedded host with the ZANTOK module loaded into it, for one run of a verb or a server.
#pragma once

#include <filesystem>
#include <memory>

#include "runtime/module_library.h"
#include "runtime/runtime.h"

namespace zantok {

// Refuses (HostError) a directory that does not exist or holds no account database, so that
// nothing lays out a BBS's files where there is none.
void require_bbs_directory(const std::filesystem::path& directory);

// Owns a Runtime on the options' directory and, once started, the module library loaded from
// library. The runtime goes before the library, so nothing of the module is called once its
// code is unloaded.
class ModuleSession {
  public:
    // A directory that is no BBS is refused (require_bbs_directory) before anything is made in it.
    ModuleSession(RuntimeOptions options, std::filesystem::path library);
    // Never throws; a module still running is left unshut (shutdown() is the caller's choice).
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    Runtime& runtime() { return *runtime_; }

    // Loads the module library and calls its entry through the runtime (HostError on failure).
    void start();
    // Calls the module's shutdown routine.
    void shutdown();

  private:
    std::filesystem::path library_path_;
    // Declared before the runtime so that it is destroyed after it.
    std::unique_ptr<ModuleLibrary> library_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace zantok
