// The keys an import has met so far, to tell a key given twice, in room that does not grow with
// the file.
#include "sysop/seen_keys.h"

#include <sqlite3.h>

#include <utility>

#include "runtime/host_error.h"

namespace zantok {

namespace {

// The order of the keyed files: SQLite's NOCASE, which folds A to Z onto a to z.
int compare_keys(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        auto fold = [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
        };
        if (fold(a[i]) != fold(b[i]))
            return fold(a[i]) < fold(b[i]) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

// The scratch database: one table of keys with their first lines, in one transaction that is
// never committed (the file goes with the connection).
struct SeenKeys::Scratch {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* line_of = nullptr;

    ~Scratch() {
        sqlite3_finalize(insert);
        sqlite3_finalize(line_of);
        sqlite3_close_v2(db);
    }

    [[noreturn]] void fail(const std::string& source_name, const char* doing) const {
        throw HostError(source_name + ": cannot " + doing +
                        " in a scratch database: " + (db != nullptr ? sqlite3_errmsg(db) : ""));
    }
};

SeenKeys::SeenKeys(Kind kind, std::string source_name)
    : kind_(kind), source_name_(std::move(source_name)) {
    if (kind_ != Kind::every_key)
        return;
    scratch_ = std::make_unique<Scratch>();
    Scratch& scratch = *scratch_;
    // An empty name is a private database on disk, deleted when it is closed.
    if (sqlite3_open_v2("", &scratch.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(scratch.db,
                     "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; "
                     "CREATE TABLE seen(key TEXT PRIMARY KEY COLLATE NOCASE, line INTEGER NOT "
                     "NULL) WITHOUT ROWID; BEGIN",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(scratch.db, "INSERT OR IGNORE INTO seen(key, line) VALUES (?1, ?2)", -1,
                           &scratch.insert, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(scratch.db, "SELECT line FROM seen WHERE key = ?1", -1, &scratch.line_of,
                           nullptr) != SQLITE_OK)
        scratch.fail(source_name_, "keep the keys of the file");
}

SeenKeys::~SeenKeys() = default;

std::optional<size_t> SeenKeys::given_before(std::string_view key, size_t line) {
    if (kind_ == Kind::in_order) {
        const int order = any_ ? compare_keys(last_key_, key) : -1;
        if (order > 0)
            throw OutOfOrder();
        if (order == 0)
            return last_line_;
        any_ = true;
        last_key_.assign(key);
        last_line_ = line;
        return std::nullopt;
    }
    Scratch& scratch = *scratch_;
    sqlite3_bind_text(scratch.insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(scratch.insert, 2, static_cast<sqlite3_int64>(line));
    const int inserted = sqlite3_step(scratch.insert);
    sqlite3_reset(scratch.insert);
    if (inserted != SQLITE_DONE)
        scratch.fail(source_name_, "note a key of the file");
    if (sqlite3_changes(scratch.db) == 1)
        return std::nullopt;
    sqlite3_bind_text(scratch.line_of, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    const int found = sqlite3_step(scratch.line_of);
    const auto first = static_cast<size_t>(sqlite3_column_int64(scratch.line_of, 0));
    sqlite3_reset(scratch.line_of);
    if (found != SQLITE_ROW)
        scratch.fail(source_name_, "look up a key of the file");
    return first;
}

}  // namespace zantok
