// The embedded host with the ZANTOK module loaded into it, for one run of a verb.
#pragma once

#include <memory>

#include "runtime/module_library.h"
#include "runtime/runtime.h"

namespace zantok::cli {

// Owns a Runtime on the options' directory and, once started, the module library loaded from
// module_library_path(). The runtime goes before the library, so nothing of the module is
// called once its code is unloaded.
class ModuleSession {
  public:
    // A directory that does not exist or holds no account database is refused (CommandFailed)
    // before anything is made in it.
    explicit ModuleSession(RuntimeOptions options);
    // Never throws; a module still running is left unshut (shutdown() is the caller's choice).
    ~ModuleSession();
    ModuleSession(const ModuleSession&) = delete;
    ModuleSession& operator=(const ModuleSession&) = delete;

    Runtime& runtime() { return *runtime_; }

    // Loads libzantok.so and calls its entry through the runtime (HostError on failure).
    void start();
    // Calls the module's shutdown routine.
    void shutdown();

  private:
    // Declared first so that it is destroyed last.
    std::unique_ptr<ModuleLibrary> library_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace zantok::cli
