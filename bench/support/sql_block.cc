// The SQL block and the plain copy it runs over, with SQLite's default settings (a rollback
// journal, full syncs), as the nightly run's own files have them.
#include "bench/support/sql_block.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sysop/csv_table.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

// The order of the columns matters: load_table inserts by position, so accounts and classes follow
// the CSV headers below, and the night's block fills ledger from SELECT * on a table of user_id,
// class, days and credits. NOCASE keys make two user-ids that differ only in the case of ASCII
// letters the same key.
constexpr const char* plain_schema = R"(
CREATE TABLE accounts(user_id TEXT PRIMARY KEY COLLATE NOCASE, real_name, class, days INT,
                      credits INT, keys, time_today);
CREATE TABLE classes(name TEXT PRIMARY KEY COLLATE NOCASE, class_days INT, credit_bit INT,
                     call_limit, day_limit, keys);
CREATE TABLE ledger(user_id TEXT PRIMARY KEY COLLATE NOCASE, class, days INT, credits INT);
CREATE TABLE letters(id INTEGER PRIMARY KEY, addressee, topic, body);
)";

// The night: forget the entries of users whose class changed or whose days or credits rose
// again, then send a letter of about 700 bytes to each due user without an entry, and enter them.
constexpr const char* night_block = R"(
BEGIN;
DELETE FROM ledger WHERE user_id IN (SELECT l.user_id FROM ledger l JOIN accounts a ON a.user_id=l.user_id JOIN classes c ON c.name=a.class
  WHERE a.class<>l.class OR (a.days>l.days AND a.days>7 AND c.class_days<>-1) OR (a.credits>l.credits AND a.credits>100 AND c.credit_bit=0));
CREATE TEMP TABLE due AS SELECT a.user_id,a.class,a.days,a.credits FROM accounts a JOIN classes c ON c.name=a.class
  WHERE ((c.credit_bit=0 AND a.credits>0 AND a.credits<=100) OR (a.days>0 AND a.days<=7 AND c.class_days<>-1))
  AND NOT EXISTS (SELECT 1 FROM ledger l WHERE l.user_id=a.user_id);
INSERT INTO letters(addressee, topic, body) SELECT user_id, 'Your account is running low',
  'Dear ' || user_id || ',' || char(10) || replace(hex(zeroblob(350)), '0', 'x') FROM due;
INSERT INTO ledger SELECT * FROM due;
DROP TABLE due;
COMMIT;
)";

// The header of the CSV must equal this list in names and order. The names need not be those of
// the table: days_left goes into the column days, because only the position counts in the insert.
const std::vector<std::string> account_columns = {"user_id", "real_name", "class",     "days_left",
                                                  "credits", "keys",      "time_today"};
const std::vector<std::string> class_columns = {"name",       "class_days", "credit_bit",
                                                "call_limit", "day_limit",  "keys"};

// sqlite3_close refuses to close a connection that still has unfinalized statements, so each
// Statement must be gone before its Database. The helpers below keep theirs as locals while the
// caller holds the connection.
struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// The message is the one of the latest call on db, so this has to be called before anything else
// uses the connection. The handle is null only when SQLite could not allocate one.
[[noreturn]] void fail(const fs::path& database, sqlite3* db, const std::string& doing) {
    throw std::runtime_error(database.string() + ": " + doing + ": " +
                             (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

Database open_database(const fs::path& database, int flags) {
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(database.c_str(), &db, flags, nullptr);
    // Ownership is taken before the result is looked at, since a failed open usually still hands
    // back a handle that must be closed. The handle also stays open long enough for fail to read
    // its message.
    Database owned(db);
    if (opened != SQLITE_OK)
        fail(database, db, "cannot open it");
    return owned;
}

// The text may hold several statements, and the first that fails ends the run. The exception then
// closes the caller's connection, which rolls back a transaction that was still open.
void execute(const fs::path& database, sqlite3* db, const char* sql, const std::string& doing) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(database, db, doing);
}

// The table's name is joined into the text because an SQL parameter can stand for a value but not
// for a table.
int64_t count_rows(const fs::path& database, sqlite3* db, const std::string& table) {
    const std::string sql = "SELECT count(*) FROM " + table;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        fail(database, db, "cannot count " + table);
    Statement statement(raw);
    // A count yields a row even for an empty table, so any other result is an error.
    if (sqlite3_step(statement.get()) != SQLITE_ROW)
        fail(database, db, "cannot count " + table);
    return sqlite3_column_int64(statement.get(), 0);
}

// Which CSV columns are numbers, bound as integers as an export's reader would store them.
using NumberColumns = std::vector<bool>;

// Inserts every row of csv after its header, which must be columns, into table.
void load_table(const fs::path& database, sqlite3* db, const fs::path& csv,
                const std::string& table, const std::vector<std::string>& columns,
                const NumberColumns& numbers) {
    // One placeholder for each column: three columns would give "VALUES (?,?,?)". The statement is
    // prepared once and used again for every row.
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        fail(database, db, "cannot prepare the insert into " + table);
    Statement insert(raw);
    bool header_seen = false;
    read_csv_file(csv, [&](CsvRow&& row) {
        if (!header_seen) {
            if (row.fields != columns)
                throw std::runtime_error(csv.string() + " line 1: not the header of " + table +
                                         " as an export writes it");
            header_seen = true;
            return;
        }
        // A row of another length stops the load, so the loop below never reads past the fields
        // and no surplus field is dropped unnoticed.
        if (row.fields.size() != columns.size())
            throw std::runtime_error(csv.string() + " line " + std::to_string(row.line) + ": " +
                                     std::to_string(row.fields.size()) + " fields, expected " +
                                     std::to_string(columns.size()));
        for (size_t i = 0; i < columns.size(); ++i) {
            // SQLite numbers its parameters from 1, the vectors from 0.
            const int column = static_cast<int>(i) + 1;
            const std::string& field = row.fields[i];
            // The flags run parallel to columns. The bound type matters most for columns declared
            // without one, such as time_today and call_limit: they store what they are given, so
            // digits bound as text would stay text.
            if (numbers[i])
                sqlite3_bind_int64(insert.get(), column, std::stoll(field));
            else
                sqlite3_bind_text(insert.get(), column, field.data(),
                                  static_cast<int>(field.size()), SQLITE_TRANSIENT);
        }
        // An insert that succeeds returns SQLITE_DONE. A user-id or class name that is there
        // already, in whatever letter case, breaks the primary key and is reported here with its
        // line in the CSV.
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            fail(database, db, csv.string() + " line " + std::to_string(row.line));
        // Without the reset, binding the next row's values would be refused.
        sqlite3_reset(insert.get());
    });
}

}  // namespace

void load_plain_copy(const fs::path& accounts_csv, const fs::path& classes_csv,
                     const fs::path& database) {
    // This test comes before the open, because SQLITE_OPEN_CREATE would take an existing file as
    // it is.
    if (fs::exists(database))
        throw std::runtime_error(database.string() + ": exists already; a plain copy is made anew");
    Database db = open_database(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    execute(database, db.get(), plain_schema, "cannot create the tables");
    // One transaction spares a sync for each row and keeps the rows of a failed load out. The
    // tables are already committed by then, so the file remains and has to be removed before the
    // same path can be loaded again.
    execute(database, db.get(), "BEGIN", "cannot begin the load");
    load_table(database, db.get(), classes_csv, "classes", class_columns,
               {false, true, true, true, true, false});
    load_table(database, db.get(), accounts_csv, "accounts", account_columns,
               {false, false, false, true, true, false, true});
    execute(database, db.get(), "COMMIT", "cannot commit the load");
}

SqlNight run_sql_block(const fs::path& database) {
    SqlNight night;
    int64_t letters_before = 0;
    {
        // The count has a connection of its own, closed before the clock starts, so neither its
        // time nor its page cache enters the measurement. Without SQLITE_OPEN_CREATE a database
        // that is not there is an error.
        Database db = open_database(database, SQLITE_OPEN_READWRITE);
        letters_before = count_rows(database, db.get(), "letters");
    }
    const auto started = std::chrono::steady_clock::now();
    {
        // The inner scope closes the connection before the clock is read again, which puts the
        // closing into the measured time.
        Database db = open_database(database, SQLITE_OPEN_READWRITE);
        execute(database, db.get(), night_block, "the night's block failed");
    }
    night.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Database db = open_database(database, SQLITE_OPEN_READWRITE);
    // The table may hold letters of earlier runs, so the difference is taken: 1000 before and 1040
    // after give 40. The ledger's figure is its whole size.
    night.letters_added = count_rows(database, db.get(), "letters") - letters_before;
    night.ledger_entries = count_rows(database, db.get(), "ledger");
    return night;
}

}  // namespace zantok::bench
