// The names in the host's working directory, found again without regard to ASCII letter case.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zantok {

// What one listing of a directory saw: every entry's name (files, directories, links alike). It
// is a picture of one moment; whoever keeps it decides how long it stays true.
class DirectoryListing {
  public:
    // The entries of directory now; nothing when it cannot be listed.
    static std::optional<DirectoryListing> read(const std::filesystem::path& directory);

    // name itself when it is listed, otherwise its other_spelling; null when neither is. The
    // spelling returned is the listing's own, and stays valid until the listing next changes.
    const std::string* spelling_of(std::string_view name) const;

    // The one entry, other than name itself, whose name differs from name only in ASCII letter
    // case; null when there is none, or several (no one of them is the name meant). Valid as
    // spelling_of's answer is.
    const std::string* other_spelling(std::string_view name) const;

    // Notes an entry made since the listing was read.
    void add(const std::string& entry);
    // Notes an entry removed (or renamed away) since the listing was read.
    void remove(const std::string& entry);

  private:
    // Hashes and compares names with ASCII letter case ignored, so that a name is found by any of
    // its spellings as the module gives it, with no folded copy made for the lookup. The hash is
    // not noexcept, so that libstdc++'s table keeps each entry's hash and compares names only
    // where the hashes agree (the standard leaves that to the library).
    struct CaseBlindHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct CaseBlindEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    using Spellings = std::vector<std::string>;
    // The one of spellings that is not name itself; null when there is none, or several.
    static const std::string* other_in(const Spellings& spellings, std::string_view name);

    // Entries by their name in capitals: the spellings of one name ignoring case.
    std::unordered_map<std::string, Spellings, CaseBlindHash, CaseBlindEqual> spellings_;
};

}  // namespace zantok
