// A module's shared library, loaded for as long as this object lives.
#include "runtime/module_library.h"

#include <dlfcn.h>

#include <string>

#include "runtime/host_error.h"

namespace zantok {

namespace {
// Opens the library, looks up its entry and keeps both until destruction, so the entry pointer
// must not be called after this object is gone.
constexpr const char* entry_name = "_INIT__ZANTOK";

std::string loader_reason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "no reason given";
}
}  // namespace

ModuleLibrary::ModuleLibrary(const std::filesystem::path& path) : path_(path) {
    // Clears any error left by an earlier loader call, so that the reason reported below belongs
    // to this dlopen.
    dlerror();
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw HostError("cannot load the module library " + path_.string() + ": " +
                        loader_reason());
    dlerror();
    void* symbol = dlsym(handle_, entry_name);
    if (symbol == nullptr) {
        // The reason is copied before dlclose, which may replace the loader's message. The handle
        // is closed here because a constructor that throws never gets its destructor run.
        std::string reason = loader_reason();
        dlclose(handle_);
        handle_ = nullptr;
        throw HostError("the module library " + path_.string() + " has no entry " + entry_name +
                        ": " + reason);
    }
    entry_ = reinterpret_cast<Routine>(symbol);
}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

}  // namespace zantok
