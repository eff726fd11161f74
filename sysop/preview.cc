// The sysop's preview of a night: a private scratch copy of the BBS files it runs on.
#include "sysop/preview.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "runtime/ascii_case.h"
#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "runtime/sqlite_side_files.h"

namespace zantok {

ScratchDirectory::ScratchDirectory() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "zantok-preview-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw HostError("cannot make a private directory for the preview under " + base.string() +
                        " (" + std::strerror(errno) + ")");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// The host's credentials are no part of a night: a preview copies no password hash into $TMPDIR,
// and a password change cut short does not hold a preview up.
bool is_credentials_file(const std::string& name) {
    if (name == Credentials::file_name)
        return true;
    for (const auto& side : sqlite_side_file_names(Credentials::file_name))
        if (name == side)
            return true;
    return false;
}

void copy_files(const std::filesystem::path& from, const std::filesystem::path& to,
                const std::function<bool(const std::string&)>& wanted, bool whole) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(from, error);
    if (error)
        throw HostError("cannot read the BBS directory " + from.string() + " (" + error.message() +
                        ")");
    for (const auto& entry : entries) {
        std::string name = entry.path().filename().string();
        if (whole && is_credentials_file(name))
            continue;
        if (whole && holds_unfinished_write(sqlite_side_file_kind(name)))
            throw HostError(from.string() + " holds " + name +
                            ", the journal of a write that was cut short; preview once the host "
                            "has recovered it (the next real night, or any zantok command that "
                            "reads that file, does)");
        if (!entry.is_regular_file(error) || !wanted(name))
            continue;
        fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing, error);
        if (error)
            throw HostError("cannot copy " + entry.path().string() + " for the preview (" +
                            error.message() + ")");
    }
}

}  // namespace

void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to) {
    copy_files(
        from, to, [](const std::string&) { return true; }, true);
}

void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& suffixes) {
    copy_files(
        from, to,
        [&](const std::string& name) {
            for (const auto& wanted : names)
                if (equal_ignoring_case(name, wanted))
                    return true;
            for (const auto& suffix : suffixes)
                if (ends_with_ignoring_case(name, suffix))
                    return true;
            return false;
        },
        false);
}

}  // namespace zantok
