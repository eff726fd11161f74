// What the fuzz targets share about a BBS: its runtime's options, and the module started on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.h"

namespace zantok::fuzzing {

// A runtime on the directory at 2026-12-22 03:00:00, the moment the unit tests use, with a short
// busy timeout: nothing else holds the fuzz BBS's files.
RuntimeOptions fuzz_options(const std::filesystem::path& directory);

// Puts the module back to its freshly loaded state and starts it on the runtime. Nullopt when it
// started; the message when start-up was refused with a HostError, after which the module does
// not run. Any other exception is a fault of the target's own.
std::optional<std::string> start_module(Runtime& runtime);

// Unbinds the module's host when it goes, so that no later run reaches a runtime that is gone.
class BoundModule {
  public:
    BoundModule() = default;
    ~BoundModule() { bind_module_host(nullptr); }
    BoundModule(const BoundModule&) = delete;
    BoundModule& operator=(const BoundModule&) = delete;
};

}  // namespace zantok::fuzzing
