// A host file that is an SQLite database of its own, readable and writable by its owner only.
#include "runtime/private_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/sqlite_failure.h"

namespace zantok {
namespace {

// Opens an SQLite file on first demand and gives the same connection back on later calls.
// connection() checks what lies at the path, makes the file when asked, opens it, and has set_up()
// recognise it or lay out its tables before the mode is tightened. A HostError on the way closes
// the connection first, so db_ is left either null or holding a connection that passed all the
// checks. SqliteStatement wraps the short queries set_up() needs.
constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

}  // namespace

// stmt_ is declared before result_, so it is already null when the preparation writes to it.
SqliteStatement::SqliteStatement(sqlite3* db, const char* sql)
    : result_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}

// After a failed preparation stmt_ is null, which sqlite3_finalize accepts and ignores.
SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

// Parameters count from 1. SQLITE_TRANSIENT has SQLite copy the bytes, so text may go away before
// step().
void SqliteStatement::bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

int SqliteStatement::step() {
    return sqlite3_step(stmt_);
}

// Columns count from 0. The value is copied because SQLite's pointer lasts only until the next
// step or finalize; the copy ends at the first NUL.
std::string SqliteStatement::text(int column) const {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    return value ? reinterpret_cast<const char*>(value) : "";
}

// sqlite3_close refuses to close while a statement is unfinalized, so each SqliteStatement on the
// connection must be gone before db_ is reset.
void PrivateDatabase::CloseConnection::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

PrivateDatabase::PrivateDatabase(const std::filesystem::path& bbs_directory,
                                 const PrivateDatabaseKind& kind,
                                 std::chrono::milliseconds busy_timeout)
    : kind_(kind), path_(bbs_directory / kind.file_name), busy_wait_(busy_timeout) {}

void PrivateDatabase::fail(const std::string& doing, int result) const {
    throw HostError(doing + ": " + sqlite_failure(db_.get(), result, kind_.file_name, busy_wait_));
}

sqlite3* PrivateDatabase::connection(bool create) {
    if (db_)
        return db_.get();
    const std::string shown = path_.string();
    struct stat status {};
    bool created = false;
    // lstat looks at the link itself, not its target, so that the symbolic link check below can
    // see one.
    if (::lstat(path_.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw HostError("cannot read " + shown + ": " + std::strerror(errno));
        if (!create)
            return nullptr;
        // Made here, not by SQLite, so that it is private from its first byte whatever the umask.
        const int fd =
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only);
        // EEXIST means something appeared at the path since the lstat: it is not an error here,
        // but is judged below like a file found at the start, and created stays false.
        if (fd < 0 && errno != EEXIST)
            throw HostError("cannot create " + shown + ": " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            created = true;
        }
        // The first lstat failed and told nothing, so the checks below need the status of what is
        // there now.
        if (::lstat(path_.c_str(), &status) != 0)
            throw HostError("cannot read " + shown + ": " + std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode))
        throw HostError(shown + " is a symbolic link; " + kind_.link_refused);
    if (!S_ISREG(status.st_mode))
        throw HostError(shown + " is not a regular file");
    // 022 is the write bit of group and of others: mode 0664 leaves 020 and is refused, 0644
    // leaves 0 and passes.
    if (kind_.writable_by_others_refused[0] != '\0' && (status.st_mode & 022) != 0)
        throw HostError(shown + " " + kind_.writable_by_others_refused);
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_CREATE a file that vanished since the checks is a failure, not a new
    // file with SQLite's own mode.
    const int result =
        sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    // SQLite can hand out a connection even when the open fails; db_ owns it from here so that it
    // is closed either way.
    db_.reset(raw);
    if (result != SQLITE_OK) {
        // Copied before the reset, since the message belongs to the connection.
        const std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
        db_.reset();
        throw HostError("cannot open " + shown + ": " + why);
    }
    sqlite3_extended_result_codes(raw, 1);
    busy_wait_.install(raw);
    try {
        set_up(created);
    } catch (...) {
        // Were db_ kept, the next call would return this connection at once, unchecked.
        db_.reset();
        throw;
    }
    // Only once it is known to be the host's own file, and before anything is written to it.
    if (kind_.make_private && (status.st_mode & 07777) != owner_only &&
        ::chmod(path_.c_str(), owner_only) != 0) {
        db_.reset();
        throw HostError(
            shown + " can be read by others and cannot be made private: " + std::strerror(errno));
    }
    return raw;
}

void PrivateDatabase::set_up(bool created) {
    sqlite3* db = db_.get();
    const std::string where = "cannot open " + path_.string();
    std::vector<std::string> tables;
    {
        // sqlite3_open_v2 does not read the file's content, so a file that is no database first
        // shows itself in this query.
        SqliteStatement list(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        int result = list.prepared();
        if (result == SQLITE_OK) {
            while ((result = list.step()) == SQLITE_ROW) tables.push_back(list.text(0));
            if (result == SQLITE_DONE)
                result = SQLITE_OK;
        }
        // Extended result codes are on, and the low byte holds the primary code:
        // SQLITE_CORRUPT_VTAB, 267, gives 267 & 0xff = 11, SQLITE_CORRUPT.
        if ((result & 0xff) == SQLITE_NOTADB || (result & 0xff) == SQLITE_CORRUPT)
            throw HostError(path_.string() + " is not " + kind_.what + " (" + sqlite3_errmsg(db) +
                            ")");
        if (result != SQLITE_OK)
            fail(where, result);
    }
    if (kind_.secure_delete) {
        if (const int result =
                sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
            result != SQLITE_OK)
            fail(where, result);
    }
    // BEGIN IMMEDIATE takes the write lock at once, so a second process doing the same waits until
    // the first has committed or rolled back.
    if (tables.empty()) {
        // Another process may be making the same empty file into the host's just now.
        const std::string create =
            std::string(
                "BEGIN IMMEDIATE; "
                "CREATE TABLE IF NOT EXISTS meta(name TEXT NOT NULL PRIMARY KEY, value NOT "
                "NULL) WITHOUT ROWID; "
                "INSERT OR IGNORE INTO meta VALUES ('format', '") +
            kind_.format_tag + "'); " + kind_.tables + " COMMIT";
        if (const int result = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
            result != SQLITE_OK) {
            const std::string doing = created ? "cannot create " + path_.string() : where;
            // Taken before the ROLLBACK, which would replace the connection's last error with its
            // own.
            const std::string why = sqlite_failure(db, result, kind_.file_name, busy_wait_);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw HostError(doing + ": " + why);
        }
        return;
    }
    std::string format;
    {
        // A database without a meta table fails the preparation; format then stays empty and goes
        // to the comparison below.
        SqliteStatement read(db, "SELECT value FROM meta WHERE name = 'format'");
        if (read.prepared() == SQLITE_OK && read.step() == SQLITE_ROW)
            format = read.text(0);
    }
    bool has_main_table = false;
    for (const std::string& table : tables)
        has_main_table = has_main_table || table == kind_.main_table;
    if (format != kind_.format_tag || !has_main_table)
        throw HostError(path_.string() + " is an SQLite database but not " + kind_.what);
}

}  // namespace zantok
