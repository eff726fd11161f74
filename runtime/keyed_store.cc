// The keyed record files, each an SQLite database in the host's working directory.
#include "runtime/keyed_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/ascii_case.h"
#include "runtime/keyed_store_checks.h"
#include "runtime/keyed_store_file.h"
#include "runtime/nocase_collation.h"
#include "runtime/nocase_order.h"
#include "runtime/runtime.h"
#include "runtime/sqlite_failure.h"
#include "runtime/working_directory.h"

namespace zantok {

struct HostDatabase {
    KeyedStore::File* file;
};

namespace {

using keyed::bind_key;
using keyed::ResetOnExit;
using keyed::Statement;

constexpr const char* format_tag = "zantok keyed file 1";
constexpr int16_t default_key_length = 30;
constexpr int16_t class_key_length = 16;
// What a failure of the shared transaction names when no one file is to blame.
constexpr const char* every_file = "the keyed files and the mail store";

std::string column_text(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// The record a row of the records table holds, where it lies.
KeyedStore::RecordView view_of(sqlite3_stmt* row) {
    const keyed::RowRecord record = keyed::record_of(row);
    return {record.data, record.size};
}

// What a fast path answered, for the check mode to compare with SQL's answer (unused without it).
[[maybe_unused]] keyed::ReadAnswer answer_of(const RecordCache::Record* record) {
    if (record == nullptr)
        return {false, {}, nullptr, 0, "the class file's copy"};
    return {true, record->key, record->data.data(), record->data.size(), "the class file's copy"};
}
[[maybe_unused]] keyed::ReadAnswer answer_of(sqlite3_stmt* row, const char* path) {
    if (row == nullptr)
        return {false, {}, nullptr, 0, path};
    const keyed::RowRecord record = keyed::record_of(row);
    return {true, keyed::key_of(row), record.data, record.size, path};
}
// Which of its ways an equal read by SQL answered by: the gap answers only that no record is.
[[maybe_unused]] keyed::ReadAnswer answer_of_equal_read(const KeyedStore::File& file,
                                                        sqlite3_stmt* row) {
    if (row == nullptr && file.gap.known)
        return answer_of(row, "the gap after the store's insert");
    if (row == file.seek.find.get())
        return answer_of(row, "the seek");
    return answer_of(row, file.ahead.landed ? "the read running ahead" : "the seek running ahead");
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A positive 16-bit number written as decimal text; 0 for anything else.
int small_number(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    int value = std::stoi(text);
    return value <= 32767 ? value : 0;
}

// The refusal of a record length other than the one a file holds: "open_database:
// /bbs/zantok.dat holds records of 52 bytes, not 60".
HostError other_record_length(const std::string& what, int held, size_t asked) {
    return HostError(what + " holds records of " + std::to_string(held) + " bytes, not " +
                     std::to_string(asked));
}

// The names of the tables in a schema of db, into names; SQLite's result code. Preparing the
// statement is what finds out whether the file is an SQLite database at all.
int read_table_names(sqlite3* db, const std::string& schema, std::vector<std::string>& names) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT name FROM " + schema + ".sqlite_master WHERE type = 'table'";
    int result = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (result == SQLITE_OK) {
        while ((result = sqlite3_step(stmt)) == SQLITE_ROW) names.push_back(column_text(stmt, 0));
        if (result == SQLITE_DONE)
            result = SQLITE_OK;
    }
    sqlite3_finalize(stmt);  // leaves a failed step's code and message on db
    return result;
}

// Whether the schema of db holds a table; a file that cannot be read is said to hold some, so
// that its setting up reports why it cannot be read.
bool holds_tables(sqlite3* db, const std::string& schema) {
    std::vector<std::string> tables;
    return read_table_names(db, schema, tables) != SQLITE_OK || !tables.empty();
}

void check_name(const std::string& name) {
    if (name.empty())
        throw HostError("open_database: a keyed file needs a name");
    if (!is_plain_file_name(name))
        throw HostError("open_database: \"" + name +
                        "\": keyed files live in the host's working directory; a name with a "
                        "directory part or \"..\" is refused");
}

}  // namespace

void KeyedStore::File::prepare(sqlite3* db, std::chrono::milliseconds busy_timeout,
                               bool plain_sql) {
    const std::string t = schema + ".records";
    auto statement = [&](const std::string& sql) {
        return Statement(db, sql, "keyed file " + name, name, busy_timeout);
    };
    seek.find = statement("SELECT key, data FROM " + t + " WHERE key = ?1");
    ahead.from_key = statement("SELECT key, data FROM " + t + " WHERE key >= ?1 ORDER BY key");
    walk.greater = statement("SELECT key, data FROM " + t + " WHERE key > ?1 ORDER BY key");
    walk.first = statement("SELECT key, data FROM " + t + " ORDER BY key");
    insert = statement("INSERT OR IGNORE INTO " + t + "(key, data) VALUES (?1, ?2)");
    replace = statement("INSERT OR REPLACE INTO " + t + "(key, data) VALUES (?1, ?2)");
    erase_returning = statement("DELETE FROM " + t + " WHERE key = ?1 RETURNING data");
    count = statement("SELECT count(*) FROM " + t);
    lock_probe = statement("SELECT 1 FROM " + t + " LIMIT 0");
    if (copy.cache != nullptr) {
        // Any read of the file takes its shared lock; this one reads none of the records.
        copy.take_shared_lock = statement("PRAGMA " + schema + ".data_version");
        copy.every_record = statement("SELECT key, data FROM " + t);
    }
    if (plain_sql) {
        const std::string select = std::string(check_sql_mark) + "SELECT key, data FROM " + t;
        plain.equal = statement(select + " WHERE key = ?1");
        plain.greater = statement(select + " WHERE key > ?1 ORDER BY key LIMIT 1");
    }
}

void KeyedStore::File::finalize() {
    walk.cursor = nullptr;
    ahead.open = false;
    seek.open = false;
    for (Statement* s : {&seek.find, &ahead.from_key, &walk.greater, &walk.first, &insert, &replace,
                         &erase_returning, &count, &lock_probe, &copy.take_shared_lock,
                         &copy.every_record, &plain.equal, &plain.greater})
        *s = Statement();
}

bool KeyedStore::checks_answers() {
    return keyed::store_checks;
}

KeyedStore::KeyedStore(Runtime& runtime) : runtime_(runtime) {
    const std::filesystem::path path = runtime_.directory() / account_file_name;
    std::error_code error;
    bool stand_in = runtime_.options().preview && !std::filesystem::exists(path, error);
    open_connection(stand_in ? std::filesystem::path() : path);
    if (!stand_in && runtime_.options().preview && !holds_tables(db_, "main")) {
        // Setting up the empty file would write its tables into the BBS.
        sqlite3_close_v2(db_);
        db_ = nullptr;
        stand_in = true;
        open_connection(std::filesystem::path());
    }
    try {
        sqlite3_busy_timeout(db_, static_cast<int>(runtime_.options().busy_timeout.count()));
        sqlite3_extended_result_codes(db_, 1);
        auto file = std::make_unique<File>();
        file->name = account_file_name;
        file->schema = "main";
        file->path = path;
        file->stand_in = stand_in;
        File& account = *file;
        files_.emplace(account.name, std::move(file));
        set_up_file(account, static_cast<int16_t>(account_layout::size));
        auto handle = std::make_unique<HostDatabase>(HostDatabase{&account});
        account_handle_ = handle.get();
        handles_.push_back(std::move(handle));
        account.handles = 1;
        runtime_.variables().account_database = account_handle_;
    } catch (...) {
        for (auto& [name, f] : files_) f->finalize();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

void KeyedStore::open_connection(const std::filesystem::path& file) {
    // Every file ATTACHed later is opened through the same VFS: its name is a plain path, never
    // a URI that could name another. The runtime is single-threaded, and so is the connection:
    // SQLite's mutexes would only cost time on every statement.
    const std::string& vfs = runtime_.options().sqlite_vfs;
    const int opened = sqlite3_open_v2(
        file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
        vfs.empty() ? nullptr : vfs.c_str());
    if (opened != SQLITE_OK) {
        // Without memory for a connection db_ stays null; the reason is then SQLite's text.
        const std::string why = failure(opened, account_file_name);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw HostError("the account database " +
                        (runtime_.directory() / account_file_name).string() +
                        " cannot be opened: " + why);
    }
    // Before any statement: the keys of every file on the connection, and the mail's index,
    // are ordered by the host's NOCASE, which is SQLite's order found in fewer steps.
    try {
        register_nocase_collation(db_, account_file_name);
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
    // Whatever SQL inserts, updates or deletes a row of a keyed file on the connection, the file's
    // count moves: what the store knows of a file's records without SQL holds while it stays.
    sqlite3_preupdate_hook(
        db_,
        [](void* store, sqlite3*, int, const char* schema, const char*, sqlite3_int64,
           sqlite3_int64) { static_cast<KeyedStore*>(store)->count_row_change(schema); },
        this);
}

void KeyedStore::count_row_change(const char* schema) {
    for (auto& [name, file] : files_)
        if (file->schema == schema) {
            if constexpr (keyed::store_checks)
                check_write(*file);
            ++file->rows_changed;
            return;
        }
}

void KeyedStore::check_write(const File& file) const {
    // A statement standing on a row of the file would step over rows changed under it.
    if (file.store_writes() && file.reads_stand())
        keyed::broken_rule(file.name +
                           " is written while a read of the store stands on one of its rows: a "
                           "write path of the store forgot stop_walk_before_write");
}

KeyedStore::~KeyedStore() {
    if (db_ == nullptr)
        return;
    // Only an explicit commit keeps anything: what is still open here was never meant to be kept
    // (a night or a batch cut short, a failed command's writes).
    for (auto& [name, file] : files_) file->stop_reads();
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (auto& [name, file] : files_) file->finalize();
    sqlite3_close_v2(db_);
}

void KeyedStore::exec(const std::string& sql, const std::string& where, const std::string& file) {
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        throw HostError(where + ": " + failure(result, file));
}

std::string KeyedStore::failure(int result, const std::string& file) const {
    return sqlite_failure(db_, result, file, runtime_.options().busy_timeout);
}

void KeyedStore::set_up_file(File& file, int16_t record_length) {
    const std::string where = "open_database: " + file.path.string();
    std::vector<std::string> tables;
    if (const int rc = read_table_names(db_, file.schema, tables); rc != SQLITE_OK) {
        // A locked file or a full disk is not a sign of a foreign file; only SQLite's verdict on
        // the file's own bytes is.
        const int primary = rc & 0xff;
        const std::string why = failure(rc, file.name);
        throw HostError(primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT
                            ? where + " is not a keyed file (" + why + ")"
                            : where + ": " + why);
    }
    exec("PRAGMA " + file.schema + ".journal_mode = DELETE", where, file.name);

    if (tables.empty()) {
        int16_t key_length = file.name == class_file_name ? class_key_length : default_key_length;
        key_length = std::min(key_length, record_length);
        // The night reads the account database from end to end, and SQLite reads a page per
        // system call: 64 KiB pages make that a sixteenth of the calls of 4 KiB ones, while a
        // read of one account costs one larger page. The other files keep SQLite's default: the
        // ledger, written an entry at a time on a first night, is slower with larger pages.
        // Set before the first table, the size stays the file's.
        if (file.schema == "main")
            exec("PRAGMA main.page_size = 65536", where, file.name);
        // The new file's structure commits on its own, also within a night: no transaction is
        // open when a file is attached, and a rolled-back night leaves an empty keyed file.
        const std::string create =
            "BEGIN; CREATE TABLE " + file.schema +
            ".meta(name TEXT NOT NULL PRIMARY KEY, value NOT NULL) WITHOUT ROWID; "
            "CREATE TABLE " +
            file.schema +
            ".records(key TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, data BLOB NOT NULL) "
            "WITHOUT ROWID; INSERT INTO " +
            file.schema + ".meta VALUES ('format', '" + format_tag + "'), ('record_length', " +
            std::to_string(record_length) + "), ('key_offset', 0), ('key_length', " +
            std::to_string(key_length) + "); COMMIT";
        try {
            exec(create, where, file.name);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        file.record_length = record_length;
        file.key_length = key_length;
    } else {
        bool has_meta = std::find(tables.begin(), tables.end(), "meta") != tables.end();
        bool has_records = std::find(tables.begin(), tables.end(), "records") != tables.end();
        if (!has_meta || !has_records)
            throw HostError(where + " is an SQLite database but not a keyed file");
        std::map<std::string, std::string> meta;
        {
            Statement stmt(db_, "SELECT name, value FROM " + file.schema + ".meta", where,
                           file.name, runtime_.options().busy_timeout);
            int rc;
            while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
                meta[column_text(stmt.get(), 0)] = column_text(stmt.get(), 1);
            // A file that cannot be read to the end is not judged by what was read of it.
            if (rc != SQLITE_DONE)
                throw HostError(where + ": " + failure(rc, file.name));
        }
        const int stored_length = small_number(meta["record_length"]);
        const int key_length = small_number(meta["key_length"]);
        if (meta["format"] != format_tag || meta["key_offset"] != "0" || stored_length <= 0 ||
            key_length <= 0 || key_length > stored_length)
            throw HostError(where + " is not a keyed file of this host (format \"" +
                            meta["format"] + "\")");
        if (stored_length != record_length)
            throw other_record_length(where, stored_length, record_length);
        file.record_length = record_length;
        file.key_length = static_cast<int16_t>(key_length);
    }
    // SQLite's own pages of the file, 2 MiB at most: the night walks the accounts and the
    // ledger in key order, reading each page once (the system's file cache keeps them for the
    // next night), so a larger cache would only grow with the BBS. A transaction that writes
    // more than that spills pages to the file under its journal, all-or-nothing as ever. Set
    // here, after a new file's tables have fixed its page size, so that the 2 MiB are counted in
    // the file's own pages.
    exec("PRAGMA " + file.schema + ".cache_size = -" + std::to_string(cache_kib), where, file.name);
    // Only the class file is read for every account and written almost never; every other file
    // of a night is either large (the accounts) or written as the night goes (the ledger).
    if (file.name == class_file_name)
        file.copy.cache = std::make_unique<RecordCache>();
    file.prepare(db_, runtime_.options().busy_timeout, keyed::store_checks);
}

KeyedStore::File& KeyedStore::attach_file(const std::string& name, int16_t record_length) {
    check_name(name);
    if (record_length <= 0)
        throw HostError("open_database: " + name + ": the record length " +
                        std::to_string(record_length) + " is not positive");
    if (transaction_open()) {
        if (night_)
            throw HostError("open_database: " + name +
                            ": a keyed file cannot be opened for the first time while the "
                            "night's reads are under way; open it before the first read");
        if (savepoint_count_ > 0)
            throw HostError("open_database: " + name +
                            ": a keyed file cannot be opened for the first time inside a batch");
        commit();
    }
    auto owned = std::make_unique<File>();
    File& file = *owned;
    file.name = name;
    file.schema = "kf" + std::to_string(next_schema_++);
    file.path = runtime_.directory() / name;
    std::error_code error;
    bool exists = std::filesystem::exists(file.path, error);
    if (exists && !std::filesystem::is_regular_file(file.path, error))
        throw HostError("open_database: " + file.path.string() + " is not a regular file");
    const bool preview = runtime_.options().preview;
    file.stand_in = preview && !exists;
    attach_as(file.stand_in ? std::filesystem::path() : file.path, file.schema, name);
    if (preview && !file.stand_in && !holds_tables(db_, file.schema)) {
        // Setting up the empty file would write its tables into the BBS.
        exec("DETACH DATABASE " + file.schema, "open_database: " + name, name);
        file.stand_in = true;
        attach_as(std::filesystem::path(), file.schema, name);
    }
    try {
        set_up_file(file, record_length);
    } catch (...) {
        file.finalize();
        sqlite3_exec(db_, ("DETACH DATABASE " + file.schema).c_str(), nullptr, nullptr, nullptr);
        throw;
    }
    return *files_.emplace(name, std::move(owned)).first->second;
}

void KeyedStore::attach_as(const std::filesystem::path& file, const std::string& schema,
                           const std::string& name) {
    Statement attach(db_, "ATTACH DATABASE ?1 AS " + schema, "open_database: " + name, name,
                     runtime_.options().busy_timeout);
    bind_text(attach.get(), 1, file.string());
    int result = sqlite3_step(attach.get());
    if (result != SQLITE_DONE)
        throw HostError("open_database: " + (runtime_.directory() / name).string() +
                        " cannot be attached: " + failure(result, name));
}

void KeyedStore::detach_file(File& file) {
    file.finalize();
    const std::string schema = file.schema;
    const std::string name = file.name;
    files_.erase(name);
    ++files_detached_;
    exec("DETACH DATABASE " + schema, "close_database: " + name + " cannot be detached", name);
}

void KeyedStore::detach_deferred() {
    std::vector<File*> pending;
    for (auto& [name, file] : files_)
        if (file->detach_pending && file->handles == 0)
            pending.push_back(file.get());
    for (File* file : pending) detach_file(*file);
}

DatabaseHandle KeyedStore::open(const std::string& name, int16_t record_length) {
    // A file attached already (the account database always is) gives another handle on it.
    const auto attached = files_.find(name);
    File& file = attached != files_.end() ? *attached->second : attach_file(name, record_length);
    if (file.record_length != record_length)
        throw other_record_length("open_database: " + file.path.string(), file.record_length,
                                  record_length);
    file.detach_pending = false;  // closed during the night, and wanted again
    auto handle = std::make_unique<HostDatabase>(HostDatabase{&file});
    DatabaseHandle result = handle.get();
    handles_.push_back(std::move(handle));
    ++file.handles;
    return result;
}

KeyedStore::File& KeyedStore::file_of(DatabaseHandle database, const char* operation) const {
    if (known_open(database))
        return *database->file;
    // A handful of handles at most: looked through, they are found quickest.
    for (const auto& handle : handles_)
        if (handle.get() == database) {
            found_open_[1] = found_open_[0];
            found_open_[0] = database;
            return *handle->file;
        }
    throw HostError(std::string(operation) +
                    ": the handle is not that of an open keyed file (null, closed or never "
                    "opened)");
}

void KeyedStore::close(DatabaseHandle database) {
    File& file = file_of(database, "close_database");
    if (database == account_handle_ || database == class_handle_)
        throw HostError("close_database: the host's own handle on " + file.name +
                        " stays open while the host runs");
    if (std::find(selection_.begin(), selection_.end(), database) != selection_.end())
        throw HostError("close_database: " + file.name +
                        " is still selected; restore_database must come first");
    // The handle object is kept, so that its address never names another file later and a
    // stale handle is always refused.
    const auto open = std::find_if(handles_.begin(), handles_.end(),
                                   [&](const auto& handle) { return handle.get() == database; });
    (*open)->file = nullptr;
    for (DatabaseHandle& found : found_open_)
        if (found == database)
            found = nullptr;
    closed_handles_.push_back(std::move(*open));
    handles_.erase(open);
    if (--file.handles > 0 || file.schema == "main")
        return;
    if (night_ || savepoint_count_ > 0) {
        file.detach_pending = true;
        return;
    }
    if (transaction_open())
        commit();
    detach_file(file);
}

const std::string& KeyedStore::name_of(DatabaseHandle database) const {
    return file_of(database, "name_of").name;
}
int16_t KeyedStore::record_length_of(DatabaseHandle database) const {
    return file_of(database, "record_length_of").record_length;
}
int16_t KeyedStore::key_length_of(DatabaseHandle database) const {
    return file_of(database, "key_length_of").key_length;
}

std::optional<RecordBytes> KeyedStore::find(DatabaseHandle database, std::string_view key) {
    std::optional<RecordBytes> found;
    look_at(database, key,
            [&](const uint8_t* record, size_t size) { found.emplace(record, record + size); });
    return found;
}

bool KeyedStore::locate(DatabaseHandle database, std::string_view key, RecordView& found) {
    File& file = file_of(database, "find");
    begin_if_needed();
    // NOCASE stops comparing at a NUL, the copy and the statement running ahead would not: a key
    // with a NUL in it (none of the module's, cut at its NUL) is SQL's alone.
    if (key.find('\0') != std::string_view::npos) {
        sqlite3_stmt* row = find_read(file, key, "find");
        if (row == nullptr)
            return false;
        found = view_of(row);
        return true;
    }
    // The module's walk stands on the record asked for (the mail service checks the addressee
    // the walk has just read).
    if (walk_stands_on(file, key)) {
        found = view_of(file.walk.cursor);
        if constexpr (keyed::store_checks)
            check_equal_read(file, key,
                             {true, file.walk.cursor_key, found.data, found.size, "the walk"});
        return true;
    }
    if (const RecordCache* cache = cache_for_read(file, "find")) {
        const RecordCache::Record* record = cache->find(key);
        if constexpr (keyed::store_checks)
            check_equal_read(file, key, answer_of(record));
        if (record == nullptr)
            return false;
        found = {record->data.data(), record->data.size()};
        return true;
    }
    sqlite3_stmt* row = equal_read(file, key, "find");
    if constexpr (keyed::store_checks)
        check_equal_read(file, key, answer_of_equal_read(file, row));
    if (row == nullptr)
        return false;
    found = view_of(row);
    return true;
}

bool KeyedStore::walk_stands_on(const File& file, std::string_view key) const {
    return file.walk.under_way() && file.walk.read_at.still_valid_at(stamp_now(file)) &&
           equal_ignoring_case(key, file.walk.cursor_key);
}

inline const RecordCache* KeyedStore::cache_for_read(File& file, const char* operation) {
    const keyed::ClassCopy& copy = file.copy;
    if (copy.cache == nullptr)
        return nullptr;
    // Checked in this transaction, with no row of the file changed since (a change without a
    // changed row changes nothing): the shared lock is still held, the copy still the file's.
    if (copy.checked_at.still_valid_at(stamp_now(file)))
        return copy.cache->holds_file() ? copy.cache.get() : nullptr;
    return cache_checked_again(file, operation);
}

void KeyedStore::stop_walk_before_write(File& file) {
    // Stopped, the walk's next read seeks again from the key it returned last, and the next equal
    // read seeks its key.
    file.stop_reads();
}

void KeyedStore::check_equal_read(File& file, std::string_view key, const keyed::ReadAnswer& fast) {
    sqlite3_stmt* plain = file.plain.equal.get();
    bind_key(plain, 1, key);
    keyed::check_read(plain, fast, file.name, key);
}

void KeyedStore::check_walk_step(File& file, std::string_view after,
                                 const keyed::ReadAnswer& fast) {
    sqlite3_stmt* plain = file.plain.greater.get();
    bind_key(plain, 1, after);
    keyed::check_read(plain, fast, file.name, after);
}

void KeyedStore::restamp_for_testing(DatabaseHandle database) {
    File& file = file_of(database, "restamp_for_testing");
    const keyed::FileStamp now = stamp_now(file);
    if (file.walk.under_way())
        file.walk.read_at = now;
    if (file.ahead.open)
        file.ahead.started_at = now;
    if (file.gap.known)
        file.gap.left_at = now;
    if (file.copy.cache != nullptr && file.copy.cache->holds_file())
        file.copy.checked_at = now;
}

void KeyedStore::put(DatabaseHandle database, const RecordBytes& record) {
    File& file = file_of(database, "put");
    if (record.size() != static_cast<size_t>(file.record_length))
        throw other_record_length("put: " + file.name, file.record_length, record.size());
    begin_if_needed();
    stop_walk_before_write(file);
    sqlite3_stmt* stmt = file.replace.get();
    ResetOnExit reset(stmt);
    bind_key(stmt, 1, key_view(file, record.data()));
    sqlite3_bind_blob(stmt, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    int result = sqlite3_step(stmt);
    if (result != SQLITE_DONE)
        throw HostError("put: the record cannot be written: " +
                        transaction_failure(result, file.name));
}

void KeyedStore::for_each(DatabaseHandle database,
                          const std::function<void(const uint8_t*)>& visit) {
    File& file = file_of(database, "for_each");
    begin_if_needed();
    // A statement of its own, so that the walk's cursor and a visit's reads stay undisturbed.
    Statement stmt(db_, "SELECT data FROM " + file.schema + ".records ORDER BY key",
                   "for_each: " + file.name, file.name, runtime_.options().busy_timeout);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        visit(static_cast<const uint8_t*>(sqlite3_column_blob(stmt.get(), 0)));
    if (rc != SQLITE_DONE)
        throw HostError("for_each: the records cannot be read: " +
                        transaction_failure(rc, file.name));
}

int64_t KeyedStore::count(DatabaseHandle database) {
    File& file = file_of(database, "count");
    begin_if_needed();
    ResetOnExit reset(file.count.get());
    int result = sqlite3_step(file.count.get());
    if (result != SQLITE_ROW)
        throw HostError("count: the records cannot be counted: " +
                        transaction_failure(result, file.name));
    return sqlite3_column_int64(file.count.get(), 0);
}

DatabaseHandle KeyedStore::account_database() {
    return account_handle_;
}

DatabaseHandle KeyedStore::class_database() {
    if (class_handle_ == nullptr)
        class_handle_ = open(class_file_name, static_cast<int16_t>(class_layout::size));
    return class_handle_;
}

void KeyedStore::reset_cursors() {
    for (auto& [name, file] : files_) file->stop_reads();
}

std::string KeyedStore::transaction_failure(int result, const std::string& file) {
    std::string why = failure(result, file);  // said before anything replaces SQLite's message
    // begin_if_needed opened the transaction before the statement ran: closed now, it went with
    // the failure, and whatever was in it with it: its batches, and the night it was. Nothing
    // written from now on may join a night that lost its beginning.
    if (!transaction_open()) {
        discard_open();
        if (night_)
            night_lost_ = true;
    }
    return why;
}

KeyedStore::StateForgotten KeyedStore::forget_transaction_state() {
    forget_held_rows();
    for (auto& [name, file] : files_) file->forget_transaction_state();
    return StateForgotten();
}

int KeyedStore::roll_back(StateForgotten, const std::string& sql) {
    const int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    began_transaction_ = began_transaction_ && transaction_open();
    return result;
}

void KeyedStore::check_transaction_is_ours() const {
    if (!began_transaction_)
        keyed::broken_rule(
            "a transaction is open on the keyed files that begin_transaction did not begin: SQL "
            "on the store's connection must leave BEGIN, COMMIT and ROLLBACK to the store");
}

void KeyedStore::begin_if_needed() {
    // Every keyed operation asks this first; its answer is almost always "open already".
    if (__builtin_expect(night_lost_ || !transaction_open(), 0))
        begin_transaction();
    else if constexpr (keyed::store_checks)
        check_transaction_is_ours();
}

void KeyedStore::begin_transaction() {
    if (night_lost_)
        throw HostError(
            "keyed files: the night's work was rolled back after a failed write; nothing more of "
            "the night can be written");
    if (!transaction_open()) {
        // Anything still held belonged to a transaction that is gone, however it went.
        forget_held_rows();
        exec("BEGIN", "keyed files: a transaction cannot begin", every_file);
        ++transaction_number_;
        began_transaction_ = true;
        assert(transaction_open());
    }
}

bool KeyedStore::lock_for_reading(std::initializer_list<DatabaseHandle> databases) {
    const bool was_open = transaction_open();
    begin_if_needed();
    for (DatabaseHandle database : databases) {
        File& file = file_of(database, "lock_for_reading");
        sqlite3_stmt* probe = file.lock_probe.get();
        const int result = sqlite3_step(probe);
        sqlite3_reset(probe);
        if (result == SQLITE_DONE || result == SQLITE_ROW)
            continue;
        if ((result & 0xff) == SQLITE_BUSY) {
            // Nothing was read: the transaction this opened ends as it began.
            if (!was_open && transaction_open())
                discard_open();
            return false;
        }
        throw HostError("keyed file " + file.name +
                        ": cannot be read: " + transaction_failure(result, file.name));
    }
    return true;
}

void KeyedStore::end_reads() noexcept {
    if (!transaction_open() || night_ || savepoint_count_ > 0)
        return;
    try {
        commit_open("the changes cannot be committed, and were rolled back: ");
    } catch (...) {
        // Only reads were meant to be open here: the failed commit has rolled back whatever else
        // was, and the next operation starts afresh.
    }
}

void KeyedStore::abandon_transaction() {
    if (transaction_open())
        discard_open();
    else
        forget_held_rows();
    if (night_)
        night_lost_ = true;
}

void KeyedStore::commit() {
    if (!transaction_open() || night_ || savepoint_count_ > 0)
        return;
    commit_open("the changes cannot be committed, and were rolled back: ");
}

std::vector<std::pair<std::string, std::string>> KeyedStore::written_files() const {
    std::vector<std::pair<std::string, std::string>> written;
    auto add_if_written = [&](const std::string& schema, const std::string& name) {
        if (sqlite3_txn_state(db_, schema.c_str()) == SQLITE_TXN_WRITE)
            written.emplace_back(schema, name);
    };
    for (const auto& [name, file] : files_) add_if_written(file->schema, name);
    for (const auto& [schema, name] : attached_names_) add_if_written(schema, name);
    return written;
}

std::string KeyedStore::commit_failure(
    int result, const std::vector<std::pair<std::string, std::string>>& written) {
    // A COMMIT over several files takes each one's exclusive lock before it writes any of them;
    // the file it was left waiting for still holds the pending lock (the ones before it hold
    // their exclusive lock, the ones after it a reserved lock).
    if ((result & 0xff) == SQLITE_BUSY)
        for (const auto& [schema, name] : written) {
            int lock = SQLITE_LOCK_NONE;
            if (sqlite3_file_control(db_, schema.c_str(), SQLITE_FCNTL_LOCKSTATE, &lock) ==
                    SQLITE_OK &&
                lock == SQLITE_LOCK_PENDING)
                return failure(result, name);
        }
    std::string files;
    const char* joiner = (result & 0xff) == SQLITE_BUSY ? " or " : " and ";
    for (size_t i = 0; i < written.size(); ++i)
        files += (i == 0 ? "" : i + 1 == written.size() ? joiner : ", ") + written[i].second;
    return failure(result, files.empty() ? every_file : files);
}

void KeyedStore::commit_open(const std::string& message) {
    try {
        write_held_rows();
    } catch (const HostError& error) {
        discard_open();
        throw HostError(message + error.what());
    }
    reset_cursors();
    const auto written = written_files();
    const int result = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (result == SQLITE_OK) {
        began_transaction_ = false;
        return;
    }
    // Said before the rollback, which replaces SQLite's message and releases the locks.
    const std::string why = commit_failure(result, written);
    discard_open();
    throw HostError(message + why);
}

void KeyedStore::discard_open() {
    const StateForgotten forgotten = forget_transaction_state();
    end_every_batch();
    // A COMMIT that met a lock leaves the transaction open (SQLITE_BUSY); other failures may
    // have rolled it back already. Should even the rollback fail, SQLite still holds the
    // transaction and the store sees it open: no BEGIN is tried inside it, and the store's
    // destruction rolls it back.
    if (transaction_open())
        roll_back(forgotten, "ROLLBACK");
    else
        began_transaction_ = false;
}

void KeyedStore::rollback() {
    if (!transaction_open()) {
        forget_held_rows();
        return;
    }
    const StateForgotten forgotten = forget_transaction_state();
    end_every_batch();
    if (const int result = roll_back(forgotten, "ROLLBACK"); result != SQLITE_OK)
        throw HostError("keyed files: the open transaction cannot be rolled back: " +
                        failure(result, every_file));
}

void KeyedStore::begin_night() {
    if (night_)
        throw HostError("begin_night: a night is under way already");
    if (savepoint_count_ > 0)
        throw HostError("begin_night: a batch is still open");
    commit();
    night_ = true;
    night_lost_ = false;
}

void KeyedStore::end_night(bool keep) {
    if (!night_)
        throw HostError("end_night: no night is under way");
    night_ = false;
    ++rollback_generation_;  // a batch still open inside the night ends with it
    const bool lost = std::exchange(night_lost_, false);
    try {
        if (keep) {
            savepoint_count_ = 0;
            const std::string message =
                "the night's letters and ledger changes cannot be committed: ";
            if (lost) {
                rollback();
                throw HostError(message + "a failed write had SQLite roll the night back");
            }
            if (transaction_open())
                commit_open(message);
        } else {
            rollback();
        }
    } catch (...) {
        try {
            detach_deferred();
        } catch (...) {
            // What stopped the night is what the caller needs to hear about.
        }
        throw;
    }
    detach_deferred();
}

KeyedStore::Transaction::Transaction(KeyedStore& store)
    : store_(store), generation_(store.rollback_generation_) {
    store_.begin_if_needed();
    // What was held before the batch is written before it, so that the batch's rollback keeps it.
    store_.write_held_rows();
    savepoint_ = "batch" + std::to_string(++store_.savepoint_count_);
    try {
        store_.exec("SAVEPOINT " + savepoint_, "keyed files: a batch cannot begin", every_file);
    } catch (...) {
        --store_.savepoint_count_;
        throw;
    }
}

void KeyedStore::Transaction::commit() {
    if (done_)
        return;
    done_ = true;
    if (generation_ != store_.rollback_generation_) {
        // Written after the rollback, the rest of the batch must not be kept by a later commit.
        if (store_.transaction_open())
            store_.discard_open();
        throw HostError("keyed files: the batch was rolled back before it was committed");
    }
    store_.exec("RELEASE " + savepoint_, "keyed files: the batch cannot end", every_file);
    --store_.savepoint_count_;
    assert(store_.savepoint_count_ >= 0);
    if (store_.savepoint_count_ == 0 && !store_.night_ && store_.transaction_open()) {
        try {
            store_.commit_open("the batch's records cannot be committed: ");
        } catch (...) {
            try {
                store_.detach_deferred();
            } catch (...) {
                // The failed commit is what the caller needs to hear about.
            }
            throw;
        }
    }
    if (store_.savepoint_count_ == 0 && !store_.night_)
        store_.detach_deferred();
}

KeyedStore::Transaction::~Transaction() {
    if (done_ || generation_ != store_.rollback_generation_)
        return;
    // Everything held was held within the batch: what came before it was written as it began.
    const StateForgotten forgotten = store_.forget_transaction_state();
    store_.roll_back(forgotten, "ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
    --store_.savepoint_count_;
    assert(store_.savepoint_count_ >= 0);
    try {
        if (store_.savepoint_count_ == 0 && !store_.night_)
            store_.detach_deferred();
    } catch (...) {
    }
}

void KeyedStore::attach_database(const std::filesystem::path& file, const std::string& schema) {
    if (transaction_open()) {
        if (night_ || savepoint_count_ > 0)
            throw HostError("attach_database: " + file.string() +
                            " cannot be attached while the night's or a batch's work is open");
        commit();
    }
    const std::string name = file.filename().string();
    {
        Statement attach(db_, "ATTACH DATABASE ?1 AS " + schema,
                         "attach_database: " + file.string(), name,
                         runtime_.options().busy_timeout);
        bind_text(attach.get(), 1, file.string());
        int result = sqlite3_step(attach.get());
        if (result != SQLITE_DONE)
            throw HostError("attach_database: " + file.string() +
                            " cannot be attached: " + failure(result, name));
    }
    attached_names_[schema] = name;
    try {
        exec("PRAGMA " + schema + ".journal_mode = DELETE", "attach_database: " + file.string(),
             name);
    } catch (...) {
        attached_names_.erase(schema);
        sqlite3_exec(db_, ("DETACH DATABASE " + schema).c_str(), nullptr, nullptr, nullptr);
        throw;
    }
}

void KeyedStore::detach_database(const std::string& schema) {
    if (transaction_open()) {
        if (night_ || savepoint_count_ > 0)
            throw HostError("detach_database: " + schema +
                            " cannot be detached while the night's or a batch's work is open");
        commit();
    }
    const auto attached = attached_names_.find(schema);
    exec("DETACH DATABASE " + schema, "detach_database: " + schema + " cannot be detached",
         attached != attached_names_.end() ? attached->second : schema);
    attached_names_.erase(schema);
}

// --- The module's operations --------------------------------------------------------------------

__attribute__((noinline, cold)) void KeyedStore::nothing_to_restore() {
    throw HostError(
        "restore_database: no database is selected; each restore must follow its select");
}

__attribute__((noinline, cold)) void KeyedStore::nothing_selected(const char* operation) {
    throw HostError(std::string(operation) +
                    ": no database is selected; select_database must come first");
}

inline KeyedStore::File& KeyedStore::selected_file(const char* operation) const {
    // A handle is checked as it is selected, and a selected handle cannot be closed: it names
    // an open file for as long as it is in the selection.
    DatabaseHandle database = selected(operation);
    assert(database->file != nullptr);
    return *database->file;
}

const std::string& KeyedStore::selected_name(const char* operation) const {
    return selected_file(operation).name;
}

inline std::string_view KeyedStore::key_view(const File& file, const void* key) const {
    const char* text = static_cast<const char*>(key);
    return {text, strnlen(text, static_cast<size_t>(file.key_length))};
}

int16_t KeyedStore::read(void* buffer, const void* key, int16_t key_number, int16_t operation) {
    File& file = selected_file("read_record");
    if (key_number != 0)
        throw HostError("read_record: " + file.name + " has only key 0, not key " +
                        std::to_string(key_number));
    if (operation != read_equal && operation != read_first_greater && operation != read_first)
        throw HostError("read_record: operation " + std::to_string(operation) +
                        " is not one of 5 (equal), 8 (first greater) or 12 (first)");
    if (buffer == nullptr)
        throw HostError("read_record: " + file.name + ": no buffer to read into");
    if (key == nullptr && operation != read_first)
        throw HostError("read_record: " + file.name + ": operation " + std::to_string(operation) +
                        " needs a key");
    begin_if_needed();

    // The key is looked at before the buffer is written: the module may read into its key.
    if (operation == read_equal) {
        const std::string_view wanted = key_view(file, key);
        file.has_last_read = false;
        if (const RecordCache* cache = cache_for_read(file, "read_record")) {
            const RecordCache::Record* record = cache->find(wanted);
            if constexpr (keyed::store_checks)
                check_equal_read(file, wanted, answer_of(record));
            if (record == nullptr)
                return 0;
            memcpy(buffer, record->data.data(),
                   std::min(record->data.size(), static_cast<size_t>(file.record_length)));
            file.has_last_read = true;
            // Reads of one class in a row are the common case: its key is there already.
            if (file.last_read_key != record->key)
                file.last_read_key = record->key;
            return 1;
        }
        sqlite3_stmt* row = equal_read(file, wanted, "read_record");
        if constexpr (keyed::store_checks)
            check_equal_read(file, wanted, answer_of_equal_read(file, row));
        if (row == nullptr)
            return 0;
        copy_record(file, row, buffer);
        return 1;
    }

    keyed::Walk& walk = file.walk;
    sqlite3_stmt* stmt = nullptr;
    std::string_view wanted;
    bool steps_on = false;
    if (operation == read_first) {
        walk.stop();
        stmt = walk.cursor = walk.first.get();
    } else {
        wanted = key_view(file, key);
        if (walk.under_way() && walk.read_at.still_valid_at(stamp_now(file)) &&
            wanted == walk.cursor_key) {
            // The walk continues where it stands: no new seek.
            stmt = walk.cursor;
            steps_on = true;
        } else {
            walk.stop();
            stmt = walk.cursor = walk.greater.get();
            walk.seek_key.assign(wanted);
            bind_key(stmt, 1, walk.seek_key);
        }
    }
    const int rc = sqlite3_step(stmt);
    if constexpr (keyed::store_checks)
        if (steps_on && (rc == SQLITE_ROW || rc == SQLITE_DONE))
            check_walk_step(file, wanted,
                            answer_of(rc == SQLITE_ROW ? stmt : nullptr, "the walk stepping on"));
    if (rc == SQLITE_ROW) {
        copy_record(file, stmt, buffer);
        walk.cursor_key = file.last_read_key;
        walk.read_at = stamp_now(file);
        return 1;
    }
    std::string why = rc != SQLITE_DONE ? transaction_failure(rc, file.name) : std::string();
    file.has_last_read = false;
    walk.stop();
    if (rc != SQLITE_DONE)
        throw HostError("read_record: the record cannot be read: " + why);
    return 0;
}

void KeyedStore::copy_record(File& file, sqlite3_stmt* row, void* buffer) {
    const RecordView record = view_of(row);
    const size_t size = std::min(record.size, static_cast<size_t>(file.record_length));
    if (size > 0)
        memcpy(buffer, record.data, size);
    file.has_last_read = true;
    keyed::assign_column_text(file.last_read_key, row, 0);
}

int16_t KeyedStore::insert(const void* record) {
    File& file = selected_file("insert_record");
    if (record == nullptr)
        throw HostError("insert_record: " + file.name + ": no record to insert");
    begin_if_needed();
    const std::string_view key = key_view(file, record);
    fold_nocase(key, file.gap.inserted_folded);
    const bool gap_follows = gap_follows_insert(file, file.gap.inserted_folded);
    stop_walk_before_write(file);
    const uint64_t rows_before = file.rows_changed;
    sqlite3_stmt* stmt = file.insert.get();
    int rc;
    {
        ResetOnExit reset(stmt);
        bind_key(stmt, 1, key);
        sqlite3_bind_blob(stmt, 2, record, file.record_length, SQLITE_STATIC);
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE)
        throw HostError("insert_record: the record cannot be written: " +
                        transaction_failure(rc, file.name));
    bool added = sqlite3_changes(db_) > 0;
    // The record is the only one the insert changed: the gap after it is the one found before.
    if (added && gap_follows && file.rows_changed == rows_before + 1) {
        std::swap(file.gap.after, file.gap.inserted_folded);
        // No key lies between the inserted one and the gap's far end.
        assert(file.gap.to_end || compare_folded(file.gap.after, file.gap.before) < 0);
        file.gap.left_at = stamp_now(file);
        file.gap.known = true;
    }
    // Outside a night and a batch nothing else will commit the module's write.
    commit();
    if (!added)
        runtime_.audit_entry("Duplicate key refused", (file.name + ": a record with the key \"" +
                                                       std::string(key) + "\" exists already")
                                                          .c_str());
    return added ? 1 : 0;
}

std::optional<RecordBytes> KeyedStore::remove_last_read() {
    File& file = selected_file("delete_record");
    if (!file.has_last_read)
        return std::nullopt;
    begin_if_needed();
    stop_walk_before_write(file);
    sqlite3_stmt* stmt = file.erase_returning.get();
    RecordBytes removed;
    {
        ResetOnExit reset(stmt);
        bind_key(stmt, 1, file.last_read_key);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
            removed.assign(data, data + sqlite3_column_bytes(stmt, 0));
            rc = sqlite3_step(stmt);
        }
        if (rc != SQLITE_DONE)
            throw HostError("delete_record: the record cannot be removed: " +
                            transaction_failure(rc, file.name));
    }
    file.has_last_read = false;
    if (removed.empty())
        return std::nullopt;
    commit();
    return removed;
}

}  // namespace zantok
