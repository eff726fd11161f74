// A connection to one SQLite database of a benchmark, whose failures name the file and the step.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace zantok::bench {

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// Opened with SQLite's default settings (a rollback journal, full syncs); closed when it goes.
// Every failure is a std::runtime_error saying the file, what was being done and SQLite's words.
class SqliteConnection {
  public:
    SqliteConnection(std::filesystem::path database, int open_flags);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* get() const { return db_; }
    const std::filesystem::path& path() const { return path_; }

    [[noreturn]] void fail(const std::string& doing) const;
    void execute(const std::string& sql, const std::string& doing) const;
    Statement prepare(const std::string& sql, const std::string& doing) const;
    int64_t count_rows(const std::string& table) const;
    // One step of statement: true for a row, false when it is done.
    bool step(sqlite3_stmt* statement, const std::string& doing) const;

  private:
    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
};

}  // namespace zantok::bench
