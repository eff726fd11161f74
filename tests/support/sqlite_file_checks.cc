// Test helpers: an SQLite file of the BBS looked at, or changed, on a connection of its own; and
// the memory a connection's page caches hold.
#include "tests/support/sqlite_file_checks.h"

namespace zantok::testing {

bool integrity_ok(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
        // Finalizing a null statement does nothing, so this also suits a failed prepare.
        sqlite3_finalize(stmt);
    }
    // A failed open usually still hands out a connection, which must be closed as well.
    sqlite3_close_v2(db);
    return ok;
}

// Without SQLITE_OPEN_CREATE a missing file is a failure and is not created. sql may hold several
// statements; they run in order up to the first error.
bool run_sql_elsewhere(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

int page_size_of(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int size = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            size = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return size;
}

// The final 0 asks for no reset of the counters; highest is there because the call requires it.
int cache_bytes_in_use(sqlite3* db) {
    int used = 0;
    int highest = 0;
    return sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) == SQLITE_OK ? used
                                                                                              : -1;
}

}  // namespace zantok::testing
