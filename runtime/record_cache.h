// The records of a small keyed file held in memory as of one data version of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {

// A copy of every record of a keyed file, each found by its key compared without regard to ASCII
// letter case (as the files' NOCASE keys are). The copy belongs to one data version of the file
// (SQLite's SQLITE_FCNTL_DATA_VERSION, which moves with every commit to the file, this
// connection's or another process's); the keyed store decides when it may answer and fills it
// again when the version moved. A file too large to hold (more than most_records records or
// most_bytes bytes) is held as "not held" for its version: every read then goes to SQL. Keys
// asked for hold no NUL (SQLite's NOCASE stops comparing at one; the copy would not).
class RecordCache {
  public:
    static constexpr size_t most_records = 256;
    static constexpr size_t most_bytes = size_t{4} << 20;

    struct Record {
        std::string key;  // as stored
        std::vector<uint8_t> data;
    };

    // Forgets everything: the next question finds no version held.
    void clear();
    // Whether the copy was made at version (held or found too large to hold).
    bool made_at(uint32_t version) const { return made_ && version_ == version; }
    // Whether the copy of its version holds the whole file and may answer.
    bool holds_file() const { return made_ && whole_; }

    // Starts a copy of the file at version; add then gives every record, and finish ends it.
    void begin(uint32_t version);
    // Adds the next record; false once the file proves too large (the copy then holds nothing and
    // wants no more records).
    bool add(std::string_view key, const uint8_t* data, size_t size);
    // Ends the copy begun: it now answers for its version.
    void finish();
    // Ends the copy begun holding nothing: for its version, SQL answers every read.
    void hold_nothing();

    // The record whose key equals key ignoring ASCII case; null when there is none. A night asks
    // for the class of each account several times over, one account after another: the key asked
    // last is answered at once.
    const Record* find(std::string_view key) const {
        if (asked_last_ && key == std::string_view(key_asked_last_, key_asked_last_size_))
            return found_last_;
        return look_for(key);
    }
    size_t size() const { return records_.size(); }

  private:
    const Record* look_for(std::string_view key) const;

    // With its key folded to lower case: equal keys ignoring case fold to the same text. A file
    // small enough to hold is looked through, which for a handful of classes is quickest.
    struct Entry {
        std::string folded_key;
        Record record;
    };
    std::vector<Entry> records_;
    // The key asked for last and the answer (null for none), given again at once.
    // A key longer than the room kept for it (none of the host's files has one) is not kept.
    mutable bool asked_last_ = false;
    mutable char key_asked_last_[64] = {};
    mutable size_t key_asked_last_size_ = 0;
    mutable const Record* found_last_ = nullptr;
    size_t bytes_ = 0;
    uint32_t version_ = 0;
    bool made_ = false;
    bool whole_ = false;
};

}  // namespace zantok
