// Where the zantok command finds the files that come with it, the module and the demo board:
// under the prefix it was installed to, or in the build and source tree it was built in.
#include "cli/install_layout.h"

#include <cstdlib>
#include <system_error>

namespace zantok::cli {

namespace fs = std::filesystem;

fs::path command_path() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self;
}

fs::path command_directory() {
    return command_path().parent_path();
}

namespace {

// The command was installed: its demo board lies where make install puts it.
bool is_installed(const fs::path& bin) {
    std::error_code error;
    return fs::is_directory(bin.parent_path() / installed_demo_place, error);
}

}  // namespace

fs::path module_beside_command() {
    const fs::path bin = command_directory();
    if (bin.empty())
        return "libzantok.so";
    const fs::path beside = bin / "libzantok.so";
    std::error_code error;
    if (fs::exists(beside, error))
        return beside;
    // An installed command's bin/ holds the command only; the module is kept apart under lib/,
    // where no other program takes it for a library of its own.
    const fs::path installed = bin.parent_path() / installed_module_place;
    if (fs::exists(installed, error) || is_installed(bin))
        return installed;
    return beside;
}

DemoPlace demo_place() {
    if (const char* configured = std::getenv("ZANTOK_DEMO"); configured && *configured)
        return {configured, "$ZANTOK_DEMO"};
    // The installed demo comes first: an installed command whose source tree is still about is
    // meant to lay out what was installed with it.
    if (const fs::path bin = command_directory(); !bin.empty() && is_installed(bin))
        return {bin.parent_path() / installed_demo_place, "the installed demo"};
    return {fs::path(ZANTOK_SOURCE_DIR) / "examples" / "demo-bbs", "the source tree's demo"};
}

}  // namespace zantok::cli
