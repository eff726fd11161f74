// A connection to one SQLite database of a benchmark, whose failures name the file and the step.
#include "bench/support/sqlite_connection.h"

#include <stdexcept>
#include <utility>

namespace zantok::bench {

SqliteConnection::SqliteConnection(std::filesystem::path database, int open_flags)
    : path_(std::move(database)) {
    const int opened = sqlite3_open_v2(path_.c_str(), &db_, open_flags, nullptr);
    if (opened != SQLITE_OK) {
        const std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error(path_.string() + ": cannot open it: " + why);
    }
}

SqliteConnection::~SqliteConnection() {
    sqlite3_close(db_);
}

void SqliteConnection::fail(const std::string& doing) const {
    throw std::runtime_error(path_.string() + ": " + doing + ": " + sqlite3_errmsg(db_));
}

void SqliteConnection::execute(const std::string& sql, const std::string& doing) const {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(doing);
}

Statement SqliteConnection::prepare(const std::string& sql, const std::string& doing) const {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        fail(doing);
    }
    return Statement(raw);
}

int64_t SqliteConnection::count_rows(const std::string& table) const {
    const Statement statement = prepare("SELECT count(*) FROM " + table, "cannot count " + table);
    if (!step(statement.get(), "cannot count " + table))
        fail("cannot count " + table);
    return sqlite3_column_int64(statement.get(), 0);
}

bool SqliteConnection::step(sqlite3_stmt* statement, const std::string& doing) const {
    const int result = sqlite3_step(statement);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        fail(doing);
    return false;
}

}  // namespace zantok::bench
