// A module's shared library, loaded for as long as this object lives.
#pragma once

#include <filesystem>

#include "host/module_record.h"

namespace zantok {

// Loads a module library with dlopen(RTLD_NOW | RTLD_LOCAL) and finds its entry, _INIT__ZANTOK.
// Throws HostError naming the path and the loader's reason when the library cannot be loaded or
// has no such entry. The library is unloaded when the object goes: nothing may call into the
// module after that.
class ModuleLibrary {
  public:
    explicit ModuleLibrary(const std::filesystem::path& path);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The module's entry, valid while this object lives.
    Routine entry() const { return entry_; }

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    Routine entry_ = nullptr;
};

}  // namespace zantok
