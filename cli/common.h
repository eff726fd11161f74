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
// (\n and \t kept when keep_layout is true), backslashes doubled. The C1 controls count as
// control characters, both as raw bytes 0x80 to 0x9f and as the UTF-8 of U+0080 to U+009F; any
// other byte of 0x80 and up stays as it is (UTF-8 and 8-bit texts alike).
std::string terminal_text(const std::string& text, bool keep_layout = false);

// An error message made safe for the terminal in the same way, keeping its line breaks and tabs
// and leaving its backslashes as they are (a message quotes its own texts).
std::string terminal_message(const std::string& message);

}  // namespace zantok::cli
