// The host's working directory: which names may reach a file in it, and reading one whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zantok {

// True for a name that stays inside the working directory: not empty, not "." or "..", no
// directory part (/ or \), no NUL. Dots elsewhere are ordinary characters, so a class V.I.P. has
// its letter file V.I.P..LOW. Prompt files, keyed files, text files and the module-description
// file follow it.
bool is_plain_file_name(std::string_view name);

// What is_plain_file_name asks of a name, in words for an error message.
constexpr const char* plain_file_name_rule =
    "a file of the working directory is named without a directory part (/ or \\) and is neither "
    "\".\" nor \"..\"";

// The whole content of the regular file name in directory; a HostError saying why when there is
// no such file, when it is not a regular file (a directory reads as empty), or it cannot be read.
std::string read_working_file(const std::filesystem::path& directory, const std::string& name);

}  // namespace zantok
