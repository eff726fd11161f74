// The names in the host's working directory, found again without regard to ASCII letter case.
#include "runtime/directory_listing.h"

#include <algorithm>

#include "runtime/ascii_case.h"

namespace zantok {

std::optional<DirectoryListing> DirectoryListing::read(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error)
        return std::nullopt;
    DirectoryListing listing;
    for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries);
         entry.increment(error)) {
        if (error)
            return std::nullopt;
        listing.add(entry->path().filename().string());
    }
    if (error)
        return std::nullopt;
    return listing;
}

std::optional<std::string> DirectoryListing::spelling_of(const std::string& name) const {
    auto found = spellings_.find(ascii_upper(name));
    if (found == spellings_.end())
        return std::nullopt;
    if (std::find(found->second.begin(), found->second.end(), name) != found->second.end())
        return name;
    return other_spelling(name);
}

std::optional<std::string> DirectoryListing::other_spelling(const std::string& name) const {
    auto found = spellings_.find(ascii_upper(name));
    if (found == spellings_.end())
        return std::nullopt;
    std::optional<std::string> other;
    for (const std::string& spelling : found->second) {
        if (spelling == name)
            continue;
        if (other)
            return std::nullopt;
        other = spelling;
    }
    return other;
}

void DirectoryListing::add(const std::string& entry) {
    std::vector<std::string>& spellings = spellings_[ascii_upper(entry)];
    if (std::find(spellings.begin(), spellings.end(), entry) == spellings.end())
        spellings.push_back(entry);
}

void DirectoryListing::remove(const std::string& entry) {
    auto found = spellings_.find(ascii_upper(entry));
    if (found == spellings_.end())
        return;
    std::erase(found->second, entry);
    if (found->second.empty())
        spellings_.erase(found);
}

}  // namespace zantok
