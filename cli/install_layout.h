// Where the zantok command finds the files that come with it, the module and the demo board:
// under the prefix it was installed to, or in the build and source tree it was built in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zantok::cli {

// The places below the installed prefix (the directory above bin/zantok), as `make install`
// lays them out.
inline constexpr const char* installed_module_place = "lib/zantok/libzantok.so";
inline constexpr const char* installed_demo_place = "share/zantok/demo-bbs";

// The running zantok executable (from /proc/self/exe); empty when the system does not say.
std::filesystem::path command_path();
// The directory that holds the running zantok executable (from /proc/self/exe); empty when the
// system does not say.
std::filesystem::path command_directory();

// libzantok.so beside the command, where the build puts it; else the installed one,
// PREFIX/lib/zantok/libzantok.so, when that is there or the command is installed (its demo board
// is in PREFIX/share/zantok); else the one beside the command again. The last two are for the
// refusal to name, when there is none.
std::filesystem::path module_beside_command();

// The demo board's directory and how it was found, for messages.
struct DemoPlace {
    std::filesystem::path directory;
    std::string found_by;  // "$ZANTOK_DEMO", "the installed demo", "the source tree's demo"
};

// $ZANTOK_DEMO when set and not empty; else PREFIX/share/zantok/demo-bbs when the command is
// installed there; else examples/demo-bbs of the source tree the command was built from. Nothing
// is checked here beyond that the installed demo is a directory: the caller refuses a demo that
// lacks what it needs, naming the place.
DemoPlace demo_place();

}  // namespace zantok::cli
