// The names in the host's working directory, found again without regard to ASCII letter case.
#include "runtime/directory_listing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/ascii_case.h"

namespace zantok {

size_t DirectoryListing::CaseBlindHash::operator()(std::string_view name) const {
    // Eight bytes at a time, each with bit 5 set, which is all that tells a capital ASCII letter
    // from its small one: every spelling of a name hashes alike. (So do a few names that differ
    // in other bytes, such as @ and `, which costs no more than one comparison.)
    constexpr uint64_t case_bits = 0x2020202020202020u;
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15u;
    uint64_t hash = name.size();
    auto mix = [&hash](uint64_t word) { hash = (hash ^ (word | case_bits)) * multiplier; };
    size_t at = 0;
    for (; name.size() - at >= sizeof(uint64_t); at += sizeof(uint64_t)) {
        uint64_t word = 0;
        std::memcpy(&word, name.data() + at, sizeof word);
        mix(word);
    }
    uint64_t tail = 0;
    for (; at < name.size(); ++at) tail = tail << 8 | static_cast<unsigned char>(name[at]);
    mix(tail);
    return static_cast<size_t>(hash ^ (hash >> 32));
}

bool DirectoryListing::CaseBlindEqual::operator()(std::string_view a, std::string_view b) const {
    // The module asks for its names in capitals, as the listing keeps them: mostly the bytes
    // alone tell.
    return a == b || equal_ignoring_case(a, b);
}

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

const std::string* DirectoryListing::spelling_of(std::string_view name) const {
    // One lookup serves both the exact spelling and the other one.
    auto found = spellings_.find(name);
    if (found == spellings_.end())
        return nullptr;
    auto exact = std::find(found->second.begin(), found->second.end(), name);
    if (exact != found->second.end())
        return &*exact;
    return other_in(found->second, name);
}

const std::string* DirectoryListing::other_spelling(std::string_view name) const {
    auto found = spellings_.find(name);
    return found == spellings_.end() ? nullptr : other_in(found->second, name);
}

const std::string* DirectoryListing::other_in(const Spellings& spellings, std::string_view name) {
    const std::string* other = nullptr;
    for (const std::string& spelling : spellings) {
        if (spelling == name)
            continue;
        if (other != nullptr)
            return nullptr;
        other = &spelling;
    }
    return other;
}

void DirectoryListing::add(const std::string& entry) {
    Spellings& spellings = spellings_[ascii_upper(entry)];
    if (std::find(spellings.begin(), spellings.end(), entry) == spellings.end())
        spellings.push_back(entry);
}

void DirectoryListing::remove(const std::string& entry) {
    auto found = spellings_.find(entry);
    if (found == spellings_.end())
        return;
    std::erase(found->second, entry);
    if (found->second.empty())
        spellings_.erase(found);
}

}  // namespace zantok
