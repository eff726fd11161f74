// The sysop's preview of a night: what it refuses to run on, and the private scratch copy of BBS
// files that a preview beside another writer, and explain, run on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zantok {

// A private directory under the system's temporary directory ($TMPDIR) for a preview night,
// removed with everything in it when the object goes. HostError when it cannot be made.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Refuses (HostError) a BBS directory holding the journal of an interrupted write to one of its
// keyed files or its mail store (NAME-journal, NAME-wal or a super-journal NAME-mj...): a preview
// would otherwise play it back, and one on a copy could not. The credentials file's journals do
// not count: no night reads that file.
void refuse_unfinished_writes(const std::filesystem::path& directory);
// The name of the first such journal in directory, if any.
std::optional<std::string> unfinished_write(const std::filesystem::path& directory);

// Copies every regular file directly inside from into to (a symbolic link as the file it names;
// subdirectories and special files are left out), reading from only. The host's credentials file
// passwords.dat and its journals are left out too: no night reads them. A directory holding the
// journal of an interrupted write is refused first (refuse_unfinished_writes): a copy of it
// cannot be recovered apart from the original.
void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies only the files named by names, compared without regard to ASCII letter case, or
// ending in one of suffixes likewise (".LOW"); journals are not looked for, since such a copy
// never holds a keyed file.
void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& suffixes);

}  // namespace zantok
