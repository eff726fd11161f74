// The records of a small keyed file held in memory as of one data version of the file.
#include "runtime/record_cache.h"

#include <cstring>

#include "runtime/ascii_case.h"
#include "runtime/nocase_order.h"

namespace zantok {

namespace {

// Keeps a copy of a file's records and answers lookups by scanning it. begin empties the copy and
// stamps its version, each add appends one record with its folded key, and finish or hold_nothing
// marks it made. The last answer is remembered as a pointer into records_, so whatever empties or
// completes the copy drops that memory.
bool folded_equal(std::string_view folded, std::string_view key) {
    // The loop is bounded by key alone, so the caller must already have found both lengths equal.
    for (size_t i = 0; i < key.size(); ++i)
        if (folded[i] != ascii_lower(key[i]))
            return false;
    return true;
}

}  // namespace

void RecordCache::clear() {
    asked_last_ = false;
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
    asked_last_ = false;
    records_.clear();
    records_.shrink_to_fit();
    bytes_ = 0;
    made_ = true;
    whole_ = false;
}

bool RecordCache::add(std::string_view key, const uint8_t* data, size_t size) {
    // Counted before the limits are tested: a total of exactly 4 MiB still fits, one byte more
    // does not.
    bytes_ += key.size() + size;
    if (records_.size() >= most_records || bytes_ > most_bytes) {
        hold_nothing();
        return false;
    }
    Entry entry;
    fold_nocase(key, entry.folded_key);
    entry.record.key = std::string(key);
    entry.record.data.assign(data, data + size);
    records_.push_back(std::move(entry));
    return true;
}

void RecordCache::finish() {
    asked_last_ = false;
    made_ = true;
    whole_ = true;
}

const RecordCache::Record* RecordCache::look_for(std::string_view key) const {
    const Record* found = nullptr;
    for (const Entry& entry : records_)
        if (entry.folded_key.size() == key.size() && folded_equal(entry.folded_key, key)) {
            found = &entry.record;
            break;
        }
    // A key of 64 bytes is remembered, one of 65 is not; a miss is remembered too, as null.
    asked_last_ = key.size() <= sizeof key_asked_last_;
    if (asked_last_) {
        std::memcpy(key_asked_last_, key.data(), key.size());
        key_asked_last_size_ = key.size();
        found_last_ = found;
    }
    return found;
}

}  // namespace zantok
