// A host file that is an SQLite database of its own, readable and writable by its owner only:
// passwords.dat and keys.dat. Opening one makes it private from its first byte, refuses a
// symbolic link or a file that is not the host's, and lays out its tables the first time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/sqlite_failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zantok {

// What sets one private file apart from another.
struct PrivateDatabaseKind {
    const char* file_name;  // in the BBS directory: "passwords.dat"
    // What the file is, in the host's words: "the host's credentials file".
    const char* what;
    // Why a symbolic link in its place is refused: "the host keeps its credentials only in a file
    // of its own".
    const char* link_refused;
    // The format the file's meta table names, and the table without which it is not the host's.
    const char* format_tag;
    const char* main_table;
    // CREATE TABLE statements of the file's own tables, made with the meta table in one
    // transaction the first time the file is opened.
    const char* tables;
    // Refused when group or others may write it (the host would trust what they put there).
    // Empty when the file is taken whatever its mode; else the refusal's words after the name.
    const char* writable_by_others_refused;
    // Freed pages are overwritten, so that a replaced secret is not left behind in the file.
    bool secure_delete;
    // A file found readable by others is made private (0600) once it is known to be the host's.
    bool make_private;
};

// One prepared statement, finalized when it goes.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // SQLITE_OK once prepared; otherwise the failure of the preparation.
    int prepared() const { return result_; }
    void bind(int index, const std::string& text);
    int step();
    // The column's text of the current row; "" for NULL.
    std::string text(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int result_;
};

// Every failure is a HostError naming the file and the reason; a file another process holds is
// waited for as long as busy_timeout.
class PrivateDatabase {
  public:
    PrivateDatabase(const std::filesystem::path& bbs_directory, const PrivateDatabaseKind& kind,
                    std::chrono::milliseconds busy_timeout);
    PrivateDatabase(const PrivateDatabase&) = delete;
    PrivateDatabase& operator=(const PrivateDatabase&) = delete;

    // The open connection. With create, the file is made (mode 0600) when it is not there;
    // without create and without the file, nullptr.
    sqlite3* connection(bool create);
    // Throws the HostError of a failed statement: doing, then SQLite's reason.
    [[noreturn]] void fail(const std::string& doing, int result) const;
    const std::filesystem::path& path() const { return path_; }

  private:
    struct CloseConnection {
        void operator()(sqlite3* db) const;
    };
    void set_up(bool created);

    PrivateDatabaseKind kind_;
    std::filesystem::path path_;
    // The connection's busy handler, which tells a failure whether it waited: before db_, so that
    // it outlives it.
    mutable BusyWait busy_wait_;
    std::unique_ptr<sqlite3, CloseConnection> db_;
};

}  // namespace zantok
