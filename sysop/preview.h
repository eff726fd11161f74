// The sysop's preview of a night: a private scratch copy of the BBS files it runs on.
#pragma once

#include <filesystem>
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

// Copies every regular file directly inside from into to (a symbolic link as the file it names;
// subdirectories and special files are left out), reading from only. The host's credentials file
// passwords.dat and its journals are left out too: no night reads them. A directory holding the
// journal of an interrupted write (NAME-journal, NAME-wal or a super-journal NAME-mj...) is
// refused with a HostError: a copy of it cannot be recovered apart from the original.
void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to);
// Copies only the files named by names, compared without regard to ASCII letter case, or
// ending in one of suffixes likewise (".LOW"); journals are not looked for, since such a copy
// never holds a keyed file.
void copy_bbs_files(const std::filesystem::path& from, const std::filesystem::path& to,
                    const std::vector<std::string>& names,
                    const std::vector<std::string>& suffixes);

}  // namespace zantok
