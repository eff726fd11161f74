// The nights the host has kept, by date, so that a date's night is not run twice by mistake.
#include "runtime/kept_nights.h"

#include <sqlite3.h>

#include <memory>

#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/nights_file.h"
#include "runtime/runtime.h"
#include "runtime/sqlite_failure.h"

namespace zantok {

namespace {

constexpr const char* schema = "nights";
// The KiB of nights.dat's pages the keyed store's connection keeps in memory.
constexpr int kept_nights_cache_kib = 256;

struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

std::string failure(Runtime& runtime, sqlite3* db, int result) {
    return sqlite_failure(db, result, kept_nights_file_name, runtime.options().busy_timeout);
}

bool attached(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_database_list WHERE name = ?1", -1, &raw,
                           nullptr) != SQLITE_OK)
        return false;
    Statement stmt(raw);
    sqlite3_bind_text(raw, 1, schema, -1, SQLITE_STATIC);
    return sqlite3_step(raw) == SQLITE_ROW;
}

std::string column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

NightMoment night_moment(Runtime& runtime) {
    const std::string moment = runtime.clock().text();  // "YYYY-MM-DD HH:MM:SS"
    return {moment.substr(0, 10), moment.substr(11)};
}

void attach_kept_nights(Runtime& runtime) {
    KeyedStore& store = runtime.store();
    if (attached(store.connection()))
        return;
    store.attach_database(runtime.directory() / kept_nights_file_name, schema);
    // Attaching committed what was open. The tables are made in one transaction of their own, so
    // that a failure between them (a full disk) leaves the file with all of them or none; a
    // deferred one, which takes no lock of the other files the connection holds.
    const std::string create =
        std::string("BEGIN; CREATE TABLE IF NOT EXISTS ") + schema +
        ".kept(date TEXT NOT NULL PRIMARY KEY, time TEXT NOT NULL) "
        "WITHOUT ROWID; " +
        night_tables_sql(schema) +
        " COMMIT;"
        // A night's held lines are written once and read back only after
        // it: a small cache holds them as well as SQLite's 2 MB would.
        " PRAGMA " +
        schema + ".cache_size = -" + std::to_string(kept_nights_cache_kib) + ";";
    sqlite3* db = store.connection();
    const int result = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        const std::string why = failure(runtime, db, result);
        if (sqlite3_get_autocommit(db) == 0)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        try {
            store.detach_database(schema);
        } catch (...) {
            // Why the file cannot be used is what the caller needs to hear about.
        }
        throw HostError("the record of kept nights cannot be opened: " + why);
    }
}

void record_kept_night(Runtime& runtime, const NightMoment& moment) {
    KeyedStore& store = runtime.store();
    const std::string where = "the night of " + moment.date + " cannot be recorded as kept: ";
    if (!store.in_night())
        throw HostError(where + "no night is under way");
    store.begin_if_needed();
    sqlite3* db = store.connection();
    // A record written outside the night's transaction would commit on its own, and a night
    // that is then rolled back would count as run.
    if (sqlite3_get_autocommit(db) != 0)
        throw HostError(where + "the night's transaction is not open");
    sqlite3_stmt* raw = nullptr;
    const std::string insert =
        std::string("INSERT OR REPLACE INTO ") + schema + ".kept(date, time) VALUES (?1, ?2)";
    // Failures are said through the store, which must hear of a transaction SQLite rolled back.
    int result = sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr);
    if (result != SQLITE_OK)
        throw HostError(where + store.transaction_failure(result, kept_nights_file_name));
    Statement stmt(raw);
    sqlite3_bind_text(raw, 1, moment.date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(raw, 2, moment.time.c_str(), -1, SQLITE_TRANSIENT);
    result = sqlite3_step(raw);
    if (result != SQLITE_DONE)
        throw HostError(where + store.transaction_failure(result, kept_nights_file_name));
}

namespace {

// nights.dat on a connection of its own, for reading, or nothing when there is no such file or it
// holds no record of kept nights yet. where says what cannot be read.
std::optional<Connection> reading_connection(Runtime& runtime, const std::string& where) {
    const std::filesystem::path file = runtime.directory() / kept_nights_file_name;
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return std::nullopt;
    sqlite3* raw_db = nullptr;
    // Read-write without create: a night cut short leaves a journal that only a writer can
    // roll back before reading.
    int result = sqlite3_open_v2(file.c_str(), &raw_db, SQLITE_OPEN_READWRITE, nullptr);
    Connection db(raw_db);
    if (result != SQLITE_OK)
        throw HostError(where + failure(runtime, raw_db, result));
    sqlite3_busy_timeout(raw_db, static_cast<int>(runtime.options().busy_timeout.count()));
    sqlite3_extended_result_codes(raw_db, 1);

    sqlite3_stmt* raw = nullptr;
    result = sqlite3_prepare_v2(
        raw_db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'kept'", -1,
        &raw, nullptr);
    if (result != SQLITE_OK)
        throw HostError(where + failure(runtime, raw_db, result));
    Statement has_table(raw);
    result = sqlite3_step(raw);
    if (result != SQLITE_ROW)
        throw HostError(where + failure(runtime, raw_db, result));
    if (sqlite3_column_int(raw, 0) == 0)
        return std::nullopt;
    return db;
}

std::string reading_failure(Runtime& runtime) {
    return "the record of kept nights " + (runtime.directory() / kept_nights_file_name).string() +
           " cannot be read: ";
}

}  // namespace

std::optional<std::string> kept_night_time(Runtime& runtime, const std::string& date) {
    const std::string where = reading_failure(runtime);
    std::optional<Connection> db = reading_connection(runtime, where);
    if (!db)
        return std::nullopt;
    sqlite3_stmt* raw = nullptr;
    int result =
        sqlite3_prepare_v2(db->get(), "SELECT time FROM kept WHERE date = ?1", -1, &raw, nullptr);
    if (result != SQLITE_OK)
        throw HostError(where + failure(runtime, db->get(), result));
    Statement find(raw);
    sqlite3_bind_text(raw, 1, date.c_str(), -1, SQLITE_TRANSIENT);
    result = sqlite3_step(raw);
    if (result == SQLITE_ROW)
        return column_text(raw, 0);
    if (result != SQLITE_DONE)
        throw HostError(where + failure(runtime, db->get(), result));
    return std::nullopt;
}

std::optional<NightMoment> latest_kept_night(Runtime& runtime) {
    const std::string where = reading_failure(runtime);
    std::optional<Connection> db = reading_connection(runtime, where);
    if (!db)
        return std::nullopt;
    sqlite3_stmt* raw = nullptr;
    // Dates are kept as "YYYY-MM-DD", whose text order is their order in time.
    int result = sqlite3_prepare_v2(
        db->get(), "SELECT date, time FROM kept ORDER BY date DESC LIMIT 1", -1, &raw, nullptr);
    if (result != SQLITE_OK)
        throw HostError(where + failure(runtime, db->get(), result));
    Statement latest(raw);
    result = sqlite3_step(raw);
    if (result == SQLITE_ROW)
        return NightMoment{column_text(raw, 0), column_text(raw, 1)};
    if (result != SQLITE_DONE)
        throw HostError(where + failure(runtime, db->get(), result));
    return std::nullopt;
}

}  // namespace zantok
