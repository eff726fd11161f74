// The records of a small keyed file held in memory as of one data version of the file.
#include "runtime/record_cache.h"

#include <algorithm>

#include "runtime/ascii_case.h"

namespace zantok {

namespace {

// The order of folded keys; any order serves, since only equal keys are ever looked for.
bool folded_before(std::string_view folded, std::string_view key) {
    const size_t common = std::min(folded.size(), key.size());
    for (size_t i = 0; i < common; ++i) {
        const auto a = static_cast<unsigned char>(folded[i]);
        const auto b = static_cast<unsigned char>(ascii_lower(key[i]));
        if (a != b)
            return a < b;
    }
    return folded.size() < key.size();
}

bool folded_equal(std::string_view folded, std::string_view key) {
    if (folded.size() != key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (folded[i] != ascii_lower(key[i]))
            return false;
    return true;
}

}  // namespace

void RecordCache::clear() {
    records_.clear();
    bytes_ = 0;
    version_ = 0;
    made_ = false;
    whole_ = false;
}

void RecordCache::begin(uint32_t version) {
    clear();
    version_ = version;
}

void RecordCache::hold_nothing() {
    // Made, but holding nothing: the file is read through SQL until its version moves.
    records_.clear();
    records_.shrink_to_fit();
    bytes_ = 0;
    made_ = true;
    whole_ = false;
}

bool RecordCache::add(std::string_view key, const uint8_t* data, size_t size) {
    bytes_ += key.size() + size;
    if (records_.size() >= most_records || bytes_ > most_bytes) {
        hold_nothing();
        return false;
    }
    Entry entry;
    entry.folded_key.resize(key.size());
    std::transform(key.begin(), key.end(), entry.folded_key.begin(),
                   [](char c) { return ascii_lower(c); });
    entry.record.key = std::string(key);
    entry.record.data.assign(data, data + size);
    records_.push_back(std::move(entry));
    return true;
}

void RecordCache::finish() {
    std::sort(records_.begin(), records_.end(),
              [](const Entry& a, const Entry& b) { return a.folded_key < b.folded_key; });
    made_ = true;
    whole_ = true;
}

const RecordCache::Record* RecordCache::find(std::string_view key) const {
    const auto found = std::partition_point(records_.begin(), records_.end(), [&](const Entry& e) {
        return folded_before(e.folded_key, key);
    });
    if (found == records_.end() || !folded_equal(found->folded_key, key))
        return nullptr;
    return &found->record;
}

}  // namespace zantok
