// The keyed store's way with SQLite statements: owned, reset when a scope ends, and their rows
// read without a copy.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/host_error.h"
#include "runtime/sqlite_failure.h"

namespace zantok::keyed {

// A prepared statement that is finalized with its owner.
class Statement {
  public:
    Statement() = default;
    // Preparing reads the schema of file, so a file locked by another process fails it as any
    // statement on the file would: the HostError says where, and why as sqlite_failure does.
    Statement(sqlite3* db, const std::string& sql, const std::string& where,
              const std::string& file, std::chrono::milliseconds busy_timeout) {
        const int result =
            sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
        if (result != SQLITE_OK) {
            const std::string why = sqlite_failure(db, result, file, busy_timeout);
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throw HostError(where + ": cannot prepare a statement: " + why);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            sqlite3_finalize(stmt_);
            stmt_ = std::exchange(other.stmt_, nullptr);
        }
        return *this;
    }
    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement when the scope that used it ends, so that it holds no read open.
class ResetOnExit {
  public:
    explicit ResetOnExit(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~ResetOnExit() { sqlite3_reset(stmt_); }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

  private:
    sqlite3_stmt* stmt_;
};

// The bytes of a record where they lie, valid until the statement moves.
struct RowRecord {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The record a row of the records table holds (its data column), as bytes and their number.
// Here and in assign_column_text the column is asked its bytes and their length through its
// value: each question of the statement (sqlite3_column_*) goes through the connection's error
// and mutex bookkeeping, and the night asks two columns of every row it walks. The connection is
// opened NOMUTEX, so its values may be read so (SQLite's "unprotected" values are then as good as
// protected ones).
inline RowRecord record_of(sqlite3_stmt* row) {
    sqlite3_value* value = sqlite3_column_value(row, 1);
    return {static_cast<const uint8_t*>(sqlite3_value_blob(value)),
            static_cast<size_t>(sqlite3_value_bytes(value))};
}

// A column's text into a string kept for the purpose, whose room is used again.
inline void assign_column_text(std::string& into, sqlite3_stmt* stmt, int column) {
    sqlite3_value* value = sqlite3_column_value(stmt, column);
    const unsigned char* text = sqlite3_value_text(value);
    if (text == nullptr)
        into.clear();
    else
        into.assign(reinterpret_cast<const char*>(text),
                    static_cast<size_t>(sqlite3_value_bytes(value)));
}

// A row's key column where it lies, valid until the statement moves.
inline std::string_view key_of(sqlite3_stmt* row) {
    sqlite3_value* value = sqlite3_column_value(row, 0);
    const unsigned char* text = sqlite3_value_text(value);
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text),
                                              static_cast<size_t>(sqlite3_value_bytes(value)));
}

// Binds a key without a copy: the caller keeps its bytes in place until the statement has been
// reset or bound afresh.
inline void bind_key(sqlite3_stmt* stmt, int index, std::string_view key) {
    // A null pointer would bind NULL, which equals no key; an empty key is the empty text.
    sqlite3_bind_text(stmt, index, key.data() != nullptr ? key.data() : "",
                      static_cast<int>(key.size()), SQLITE_STATIC);
}

}  // namespace zantok::keyed
