// What several verbs share: the host options, the module library's place, safe terminal text.
#include "cli/common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zantok::cli {

void add_host_options(CLI::App* command, HostOptions& options, bool with_clock) {
    command->add_option("--dir", options.directory, "the BBS directory")->required();
    if (with_clock) {
        command->add_option("--date", options.date, "the host clock's date, YYYY-MM-DD");
        command->add_option("--time", options.time, "the host clock's time, HH:MM:SS");
    }
}

RuntimeOptions runtime_options(const HostOptions& options) {
    RuntimeOptions runtime;
    runtime.directory = options.directory;
    runtime.date = options.date;
    runtime.time = options.time;
    return runtime;
}

std::filesystem::path module_library_path() {
    if (const char* configured = std::getenv("ZANTOK_MODULE"); configured && *configured)
        return configured;
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "libzantok.so";
    return self.parent_path() / "libzantok.so";
}

std::string terminal_text(const std::string& text, bool keep_layout) {
    std::string shown;
    shown.reserve(text.size());
    for (unsigned char c : text) {
        if (keep_layout && (c == '\n' || c == '\t')) {
            shown += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace zantok::cli
