// The names in the host's working directory, found again without regard to ASCII letter case.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zantok {

// What one listing of a directory saw: every entry's name (files, directories, links alike). It
// is a picture of one moment; whoever keeps it decides how long it stays true.
class DirectoryListing {
  public:
    // The entries of directory now; nothing when it cannot be listed.
    static std::optional<DirectoryListing> read(const std::filesystem::path& directory);

    // name itself when it is listed, otherwise its other_spelling.
    std::optional<std::string> spelling_of(const std::string& name) const;

    // The one entry, other than name itself, whose name differs from name only in ASCII letter
    // case; nothing when there is none, or several (no one of them is the name meant).
    std::optional<std::string> other_spelling(const std::string& name) const;

    // Notes an entry made since the listing was read.
    void add(const std::string& entry);
    // Notes an entry removed (or renamed away) since the listing was read.
    void remove(const std::string& entry);

  private:
    // Entries by their name in capitals: the spellings of one name ignoring case.
    std::unordered_map<std::string, std::vector<std::string>> spellings_;
};

}  // namespace zantok
