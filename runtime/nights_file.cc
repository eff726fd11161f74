// nights.dat on a connection of its own, for the host's work on it outside a night's
// transaction: the nights under way and the appends held for the nights that were kept.
#include "runtime/nights_file.h"

#include <filesystem>
#include <utility>

#include "runtime/host_error.h"
#include "runtime/kept_nights.h"
#include "runtime/runtime.h"
#include "runtime/sqlite_failure.h"

namespace zantok {

// Builds the SQL for the night tables and wraps one SQLite connection to the nights file, from
// opening to closing. A caller opens the file, may check that the tables are there, takes a write
// transaction, prepares and runs statements, then commits. The transaction object points back at
// its connection object, which must therefore stay in place and outlive it. Failed calls become a
// HostError that joins the caller's own opening words to SQLite's reason.
std::string night_tables_sql(const std::string& schema) {
    // Numbers of nights that ended: kept (in the night's own transaction) or told as cut short.
    return "CREATE TABLE IF NOT EXISTS " + schema +
           ".ended(night INTEGER PRIMARY KEY); "
           // Pieces of the text held for a file, in the order they were held (piece).
           "CREATE TABLE IF NOT EXISTS " +
           schema +
           ".held_appends(piece INTEGER PRIMARY KEY, batch INTEGER NOT NULL, "
           "file TEXT NOT NULL, text BLOB NOT NULL); "
           // Where each file of a batch ended as the batch was kept: its append begins there.
           "CREATE TABLE IF NOT EXISTS " +
           schema +
           ".append_points(batch INTEGER NOT NULL, file TEXT NOT NULL, target TEXT NOT NULL, "
           "append_at INTEGER NOT NULL, PRIMARY KEY (batch, file)) WITHOUT ROWID;";
}

std::string column_string(sqlite3_stmt* stmt, int column) {
    // The text is fetched before its length, since fetching may convert the value and change its
    // byte count. Taking the length from SQLite keeps any NUL inside the text.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
                           : std::string();
}

std::optional<NightsFile> NightsFile::open_existing(Runtime& runtime) {
    const std::filesystem::path file = runtime.directory() / kept_nights_file_name;
    std::error_code error;
    // With the error_code overload, a path that cannot be examined gives false, so it too counts
    // as no file.
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    const std::string& vfs = runtime.options().sqlite_vfs;
    sqlite3* db = nullptr;
    // Read-write without create: a night cut short leaves a journal that only a writer can roll
    // back before reading.
    const int opened =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        vfs.empty() ? nullptr : vfs.c_str());
    // Wrapped before the result is checked: SQLite usually hands back a handle even when opening
    // fails, and it must still be read for the reason and then closed.
    NightsFile nights(runtime, db, file);
    if (opened != SQLITE_OK)
        throw HostError("the record of nights " + file.string() +
                        " cannot be opened: " + nights.failure(opened));
    sqlite3_busy_timeout(db, static_cast<int>(runtime.options().busy_timeout.count()));
    sqlite3_extended_result_codes(db, 1);
    return nights;
}

NightsFile::NightsFile(Runtime& runtime, sqlite3* db, std::filesystem::path path)
    : runtime_(&runtime), db_(db), path_(std::move(path)) {}

// The source is left with a null connection, so its destructor does nothing and the connection is
// closed once.
NightsFile::NightsFile(NightsFile&& other) noexcept
    : runtime_(other.runtime_),
      db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)) {}

// Swapping hands this object's former connection to other, whose destructor later rolls it back
// and closes it.
NightsFile& NightsFile::operator=(NightsFile&& other) noexcept {
    std::swap(runtime_, other.runtime_);
    std::swap(db_, other.db_);
    std::swap(path_, other.path_);
    return *this;
}

NightsFile::~NightsFile() {
    if (db_ == nullptr)
        return;
    // sqlite3_close_v2 puts off closing while a statement is unfinalized, so rolling back first
    // frees the write lock at once.
    roll_back();
    sqlite3_close_v2(db_);
}

std::string NightsFile::failure(int result) const {
    return sqlite_failure(db_, result, kept_nights_file_name, runtime_->options().busy_timeout);
}

NightsFile::Statement NightsFile::prepare(const std::string& sql, const std::string& where) {
    sqlite3_stmt* raw = nullptr;
    const int result = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    Statement stmt(raw);
    if (result != SQLITE_OK)
        throw HostError(where + failure(result));
    return stmt;
}

void NightsFile::run(sqlite3_stmt* stmt, const std::string& where) {
    const int result = sqlite3_step(stmt);
    if (result != SQLITE_DONE && result != SQLITE_ROW)
        throw HostError(where + failure(result));
    // Reset so that the statement can be bound and run again; its bindings stay until replaced.
    sqlite3_reset(stmt);
}

bool NightsFile::has_night_tables() {
    Statement count = prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
        "name IN ('ended', 'held_appends', 'append_points')",
        "the record of nights cannot be read: ");
    const int result = sqlite3_step(count.get());
    if (result != SQLITE_ROW)
        throw HostError("the record of nights cannot be read: " + failure(result));
    // A file with only one or two of the three tables counts as having none.
    return sqlite3_column_int(count.get(), 0) == 3;
}

NightsFile::Writing NightsFile::begin_writing(const std::string& where) {
    const int result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        throw HostError(where + failure(result));
    return Writing(*this);
}

std::optional<NightsFile::Writing> NightsFile::try_begin_writing(const std::string& where) {
    sqlite3_busy_timeout(db_, 0);
    const int result = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // Extended codes are on, so the low byte is compared: SQLITE_BUSY_RECOVERY, 261, gives 261 &
    // 0xff = 5, which is SQLITE_BUSY.
    const bool busy = (result & 0xff) == SQLITE_BUSY;
    // The reason is read before the timeout is restored, as a later call on the connection may
    // replace SQLite's message.
    const std::string why =
        result == SQLITE_OK || busy
            ? std::string()
            : sqlite_failure(db_, result, kept_nights_file_name, std::chrono::milliseconds(0));
    sqlite3_busy_timeout(db_, static_cast<int>(runtime_->options().busy_timeout.count()));
    if (result == SQLITE_OK)
        return Writing(*this);
    if (busy)
        return std::nullopt;
    throw HostError(where + why);
}

void NightsFile::Writing::commit(const std::string& where) {
    // Cleared first, so the destructor leaves the transaction alone from here on; commit can be
    // called only once.
    NightsFile& nights = *std::exchange(nights_, nullptr);
    const int result = sqlite3_exec(nights.db_, "COMMIT", nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        // Read before the rollback, which would overwrite the message. A COMMIT that fails as busy
        // leaves the transaction open, hence the explicit rollback.
        const std::string why = nights.failure(result);
        nights.roll_back();
        throw HostError(where + why);
    }
}

void NightsFile::roll_back() noexcept {
    // Autocommit is 0 only inside a transaction. SQLite may already have rolled back by itself,
    // for instance on a full disk, and then nothing is left to undo.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace zantok
