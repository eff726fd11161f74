// What several verbs share: the host options, the module library's place, safe terminal text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "runtime/runtime.h"

namespace zantok::cli {

struct HostOptions {
    std::string directory;
    std::optional<std::string> date;
    std::optional<std::string> time;
};

// Adds --dir (required), and --date and --time when with_clock is true.
void add_host_options(CLI::App* command, HostOptions& options, bool with_clock = true);
RuntimeOptions runtime_options(const HostOptions& options);

// libzantok.so: $ZANTOK_MODULE when set, else the one beside the zantok executable.
std::filesystem::path module_library_path();

// A stored text made safe for the sysop's terminal: control characters and DEL as \xNN
// (\n and \t kept when keep_layout is true), backslashes doubled.
std::string terminal_text(const std::string& text, bool keep_layout = false);

}  // namespace zantok::cli
