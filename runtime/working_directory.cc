// The host's working directory: which names may reach a file in it, and reading one whole.
#include "runtime/working_directory.h"

#include <fstream>
#include <sstream>

#include "runtime/host_error.h"

namespace zantok {

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Each find is one memchr: the module asks this at every open of a text file.
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string read_working_file(const std::filesystem::path& directory, const std::string& name) {
    const std::filesystem::path path = directory / name;
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error))
        throw HostError(name + " cannot be read: it is not a regular file in " +
                        directory.string());
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw HostError(name + " cannot be read: there is no such file in " + directory.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw HostError(name + " cannot be read from " + directory.string());
    return content.str();
}

}  // namespace zantok
