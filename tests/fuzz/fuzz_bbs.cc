// What the fuzz targets share about a BBS: its runtime's options, and the module started on it.
#include "tests/fuzz/fuzz_bbs.h"

#include "frame/module_reset.h"
#include "frame/startup.h"

namespace zantok::fuzzing {

RuntimeOptions fuzz_options(const std::filesystem::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = "2026-12-22";
    options.time = "03:00:00";
    options.busy_timeout = std::chrono::milliseconds(100);
    return options;
}

std::optional<std::string> start_module(Runtime& runtime) {
    reset_module_to_loaded();
    try {
        runtime.start_module(&_INIT__ZANTOK);
    } catch (const HostError& refusal) {
        return std::string(refusal.what());
    }
    return std::nullopt;
}

}  // namespace zantok::fuzzing
