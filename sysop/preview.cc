// The sysop's preview of a night: what it refuses to run on, and the private scratch copy of BBS
// files that a preview beside another writer, and explain, run on.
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

// Makes a private temporary directory and fills it with copies of a BBS directory's regular files.
// Both copy_bbs_files overloads go through copy_files: the whole copy first refuses a directory
// where unfinished_write finds a journal, and leaves the credentials files out, while the copy by
// names and suffixes does neither. The ScratchDirectory owns its directory and removes it with all
// its contents when destroyed, so it must outlive whatever uses the copies. A failure to make the
// directory, list entries or copy a file is thrown as HostError.
ScratchDirectory::ScratchDirectory() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        base = "/tmp";
    std::string pattern = (base / "zantok-preview-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the directory for its owner alone, so pattern
    // must be a writable string and holds the real name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw HostError("cannot make a private directory for the preview under " + base.string() +
                        " (" + std::strerror(errno) + ")");
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

namespace {

// The host's credentials are no part of a night: a preview copies no password hash into $TMPDIR,
// and a password change cut short does not hold a preview up.
bool is_credentials_file(const std::string& name) {
    if (name == Credentials::file_name)
        return true;
    // SQLite's side files, such as a write-ahead log, can hold pages of the database, password
    // hashes included.
    for (const auto& side : sqlite_side_file_names(Credentials::file_name))
        if (name == side)
            return true;
    return false;
}

std::filesystem::directory_iterator entries_of(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        throw HostError("cannot read the BBS directory " + directory.string() + " (" +
                        error.message() + ")");
    return entries;
}

void copy_files(const std::filesystem::path& from, const std::filesystem::path& to,
                const std::function<bool(const std::string&)>& wanted, bool whole) {
    namespace fs = std::filesystem;
    // Checked before the first copy, so a refusal leaves the destination untouched.
    if (whole)
        refuse_unfinished_writes(from);
    std::error_code error;
    for (const auto& entry : entries_of(from)) {
        std::string name = entry.path().filename().string();
        if (whole && is_credentials_file(name))
            continue;
        // Subdirectories are passed over, not descended into; a link to a regular file is copied
        // as the file it leads to.
        if (!entry.is_regular_file(error) || !wanted(name))
            continue;
        fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing, error);
        if (error)
            throw HostError("cannot copy " + entry.path().string() + " for the preview (" +
                            error.message() + ")");
    }
}

}  // namespace

std::optional<std::string> unfinished_write(const std::filesystem::path& directory) {
    for (const auto& entry : entries_of(directory)) {
        std::string name = entry.path().filename().string();
        if (!is_credentials_file(name) && holds_unfinished_write(sqlite_side_file_kind(name)))
            return name;
    }
    return std::nullopt;
}

void refuse_unfinished_writes(const std::filesystem::path& directory) {
    if (std::optional<std::string> journal = unfinished_write(directory))
        throw HostError(directory.string() + " holds " + *journal +
                        ", the journal of a write that was cut short; preview once the host "
                        "has recovered it (the next real night, or any zantok command that "
                        "reads that file, does)");
}

void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to) {
    copy_files(
        from, to, [](const std::string&) { return true; }, true);
}

void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& suffixes) {
    // Names must match whole and suffixes at the end, both ignoring case: given the name "a.dat"
    // and the suffix ".msg", "A.DAT" and "b.MSG" are copied but "a.dat.bak" is not. With both
    // lists empty nothing is copied.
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
