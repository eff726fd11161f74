// nights.dat on a connection of its own, for the host's work on it outside a night's
// transaction: the nights under way and the appends held for the nights that were kept.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zantok {

class Runtime;

// Beside the record of kept nights (runtime/kept_nights.h), nights.dat holds:
// - ended: the numbers of the nights that ended, kept (recorded in the night's own transaction)
//   or told as cut short, while the marker of each (runtime/nights_under_way.h) may still be
//   there; the latest stays, so that no number is given twice.
// - held_appends and append_points: what a night appends to the delivery log and the audit trail
//   (runtime/held_appends.h), held in its transaction and appended once it is kept, by batch (the
//   night's number).
// The SQL that makes the tables, for nights.dat attached under schema ("nights") or opened as
// "main"; each statement makes its table only when it is missing.
std::string night_tables_sql(const std::string& schema);

// The text of a column of the row a statement stands on ("" for NULL).
std::string column_string(sqlite3_stmt* stmt, int column);

class NightsFile {
  public:
    struct StatementCloser {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

    // nights.dat of the runtime's directory, through the runtime's SQLite VFS, waiting for its
    // locks as long as RuntimeOptions::busy_timeout says; nothing when there is no such file
    // (none is made). A HostError says why it cannot be opened.
    static std::optional<NightsFile> open_existing(Runtime& runtime);
    // Rolls back whatever is still open, and closes the connection. Never throws.
    ~NightsFile();
    NightsFile(NightsFile&& other) noexcept;
    NightsFile& operator=(NightsFile&& other) noexcept;
    NightsFile(const NightsFile&) = delete;
    NightsFile& operator=(const NightsFile&) = delete;

    sqlite3* connection() { return db_; }
    const std::filesystem::path& path() const { return path_; }
    // Whether the tables of ended nights and of held appends are there (a nights.dat made
    // before the host held appends has the record of kept nights only).
    bool has_night_tables();

    // A write transaction on nights.dat (BEGIN IMMEDIATE, which takes the file's write lock at
    // once), rolled back when it goes uncommitted.
    class Writing {
      public:
        ~Writing() {
            if (nights_ != nullptr)
                nights_->roll_back();
        }
        Writing(Writing&& other) noexcept : nights_(std::exchange(other.nights_, nullptr)) {}
        Writing& operator=(Writing&&) = delete;
        Writing(const Writing&) = delete;
        Writing& operator=(const Writing&) = delete;
        // Commits; a HostError of where when it fails (everything is rolled back then).
        void commit(const std::string& where);

      private:
        friend class NightsFile;
        explicit Writing(NightsFile& nights) : nights_(&nights) {}
        NightsFile* nights_;
    };
    // Waiting for the lock as long as the busy timeout says; a lock not had is a HostError of
    // where.
    Writing begin_writing(const std::string& where);
    // Without waiting: nothing at once when another connection holds the lock.
    std::optional<Writing> try_begin_writing(const std::string& where);

    // A statement prepared on the connection; a HostError of where when it cannot be.
    Statement prepare(const std::string& sql, const std::string& where);
    // Steps stmt to its end (a statement that returns no rows); a HostError of where otherwise.
    void run(sqlite3_stmt* stmt, const std::string& where);
    // Why a call on the connection answered result, as sqlite_failure says it of nights.dat.
    std::string failure(int result) const;

  private:
    NightsFile(Runtime& runtime, sqlite3* db, std::filesystem::path path);
    void roll_back() noexcept;

    Runtime* runtime_;
    sqlite3* db_;
    std::filesystem::path path_;
};

}  // namespace zantok
