// The checked rows of an import file that is not in key order, kept on disk and handed back in
// key order, so that the keyed files take them as they take a file in key order.
#include "sysop/key_ordered_rows.h"

#include <sqlite3.h>

#include <cassert>
#include <utility>

#include "runtime/host_error.h"

namespace zantok {

namespace {

// What the scratch database may hold in memory, its page cache and its sorter alike: a million
// rows of accounts sort in some twenty runs, merged as fast as with four times the room, and the
// import's memory is the same whatever the file's size.
constexpr int scratch_cache_kib = 4 * 1024;

// A row's fields as one blob: each field's length as a varint (seven bits a byte, least
// significant first, the high bit set on every byte but the last), then its bytes. Most fields
// are shorter than 128 bytes, and take one byte more than their text.
void append_fields(std::string& blob, const std::vector<std::string>& fields) {
    blob.clear();
    for (const std::string& field : fields) {
        size_t length = field.size();
        while (length >= 0x80) {
            blob.push_back(static_cast<char>((length & 0x7f) | 0x80));
            length >>= 7;
        }
        blob.push_back(static_cast<char>(length));
        blob += field;
    }
}

// False when the blob is not one that append_fields made.
bool read_fields(const unsigned char* blob, size_t size, std::vector<std::string>& fields) {
    fields.clear();
    size_t at = 0;
    while (at < size) {
        size_t length = 0;
        for (int shift = 0;; shift += 7) {
            if (at == size || shift > 28)
                return false;
            const unsigned char byte = blob[at++];
            length |= static_cast<size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        if (size - at < length)
            return false;
        fields.emplace_back(reinterpret_cast<const char*>(blob + at), length);
        at += length;
    }
    return true;
}

}  // namespace

// The rows as they came, with a unique index of their keys that refuses a key met twice and
// answers holds(), in one transaction that is never committed: the file goes with the connection.
struct KeyOrderedRows::Scratch {
    sqlite3* db = nullptr;
    sqlite3_stmt* keep = nullptr;
    sqlite3_stmt* holds = nullptr;
    std::string blob;

    ~Scratch() {
        sqlite3_finalize(keep);
        sqlite3_finalize(holds);
        sqlite3_close_v2(db);
    }

    [[noreturn]] void fail(const std::string& source_name, const char* doing) const {
        throw HostError(source_name + ": cannot " + doing +
                        " in a scratch database: " + (db != nullptr ? sqlite3_errmsg(db) : ""));
    }
};

KeyOrderedRows::KeyOrderedRows(std::string source_name)
    : source_name_(std::move(source_name)), scratch_(std::make_unique<Scratch>()) {
    Scratch& scratch = *scratch_;
    const std::string set_up =
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -" +
        std::to_string(scratch_cache_kib) +
        "; CREATE TABLE kept(key TEXT NOT NULL COLLATE NOCASE, fields BLOB NOT NULL); BEGIN";
    // An empty name is a private database on disk, deleted when it is closed.
    if (sqlite3_open_v2("", &scratch.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(scratch.db, set_up.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(scratch.db, "INSERT INTO kept(key, fields) VALUES (?1, ?2)", -1,
                           &scratch.keep, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(scratch.db, "SELECT 1 FROM kept WHERE key = ?1", -1, &scratch.holds,
                           nullptr) != SQLITE_OK)
        scratch.fail(source_name_, "keep the rows of the file");
}

KeyOrderedRows::~KeyOrderedRows() = default;

void KeyOrderedRows::add(std::string_view key, const std::vector<std::string>& fields) {
    assert(!sorted_);
    Scratch& scratch = *scratch_;
    append_fields(scratch.blob, fields);
    sqlite3_bind_text(scratch.keep, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(scratch.keep, 2, scratch.blob.data(), static_cast<int>(scratch.blob.size()),
                      SQLITE_STATIC);
    const int kept = sqlite3_step(scratch.keep);
    sqlite3_reset(scratch.keep);
    if (kept != SQLITE_DONE)
        scratch.fail(source_name_, "keep a row of the file");
}

bool KeyOrderedRows::sort() {
    Scratch& scratch = *scratch_;
    // The index is built by the sorter, from the keys alone.
    const int sorted = sqlite3_exec(scratch.db, "CREATE UNIQUE INDEX kept_by_key ON kept(key)",
                                    nullptr, nullptr, nullptr);
    if ((sorted & 0xff) == SQLITE_CONSTRAINT)
        return false;
    if (sorted != SQLITE_OK)
        scratch.fail(source_name_, "put the rows of the file in key order");
    sorted_ = true;
    return true;
}

void KeyOrderedRows::for_each(const std::function<void(std::vector<std::string>& fields)>& take) {
    assert(sorted_);
    Scratch& scratch = *scratch_;
    sqlite3_stmt* walk = nullptr;
    // Through the sorter again, rows and all: the index would fetch each row from where the
    // file's order put it, a page read for nearly every row.
    if (sqlite3_prepare_v2(scratch.db, "SELECT fields FROM kept ORDER BY +key COLLATE NOCASE", -1,
                           &walk, nullptr) != SQLITE_OK)
        scratch.fail(source_name_, "read the rows of the file");
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalize(walk, sqlite3_finalize);
    std::vector<std::string> fields;
    int stepped;
    while ((stepped = sqlite3_step(walk)) == SQLITE_ROW) {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(walk, 0));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(walk, 0));
        if (!read_fields(blob, size, fields))
            throw HostError(source_name_ + ": a row kept in a scratch database reads back damaged");
        take(fields);
    }
    if (stepped != SQLITE_DONE)
        scratch.fail(source_name_, "read the rows of the file");
}

bool KeyOrderedRows::holds(std::string_view key) {
    assert(sorted_);
    Scratch& scratch = *scratch_;
    sqlite3_bind_text(scratch.holds, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const int found = sqlite3_step(scratch.holds);
    sqlite3_reset(scratch.holds);
    if (found != SQLITE_ROW && found != SQLITE_DONE)
        scratch.fail(source_name_, "look up a key of the file");
    return found == SQLITE_ROW;
}

}  // namespace zantok
