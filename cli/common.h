// What several verbs share: the host options, the BBS check, the module library's place, safe
// terminal text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "runtime/runtime.h"
#include "runtime/terminal_text.h"

namespace zantok::cli {

struct HostOptions {
    std::string directory;
    std::optional<std::string> date;
    std::optional<std::string> time;
};

// Adds --dir (required), and --date and --time when with_clock is true.
void add_host_options(CLI::App* command, HostOptions& options, bool with_clock = true);
RuntimeOptions runtime_options(const HostOptions& options);

// A keyed file that a reading verb needs and must not create by opening it, as its refusal names
// it: "account database", "accounts.dat".
struct KeyedFile {
    std::string kind;
    std::string name;
};
KeyedFile account_database();

// Refuses (CommandFailed) a directory that is not there, naming it, so that a verb meant for a
// BBS says so instead of reading nothing or laying out files where there is no BBS.
void require_bbs_directory(const std::string& directory);
// Refuses as well a directory that does not hold the keyed file, saying how to lay out a BBS.
void require_bbs_directory(const std::string& directory, const KeyedFile& holding);

// libzantok.so: $ZANTOK_MODULE when set, else the one beside the zantok executable, else the
// installed one (cli/install_layout.h).
std::filesystem::path module_library_path();

}  // namespace zantok::cli
