// The plain reconcile and the plain copy it runs over, with SQLite's default settings (a rollback
// journal, full syncs), as the nightly run's own files have them.
#include "bench/support/sql_block.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "bench/support/board_csv_tables.h"
#include "bench/support/sqlite_connection.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* plain_tables = R"(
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

}  // namespace

void load_plain_copy(const fs::path& accounts_csv, const fs::path& classes_csv,
                     const fs::path& database) {
    if (fs::exists(database))
        throw std::runtime_error(database.string() + ": exists already; a plain copy is made anew");
    const SqliteConnection db(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.execute("BEGIN", "cannot begin the load");
    load_board_tables(db, accounts_csv, classes_csv);
    db.execute(plain_tables, "cannot create the tables ledger and letters");
    db.execute("COMMIT", "cannot commit the load");
}

SqlNight run_sql_block(const fs::path& database) {
    SqlNight night;
    int64_t letters_before = 0;
    {
        const SqliteConnection db(database, SQLITE_OPEN_READWRITE);
        letters_before = db.count_rows("letters");
    }
    const auto started = std::chrono::steady_clock::now();
    {
        const SqliteConnection db(database, SQLITE_OPEN_READWRITE);
        db.execute(night_block, "the night's block failed");
    }
    night.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const SqliteConnection db(database, SQLITE_OPEN_READWRITE);
    night.letters_added = db.count_rows("letters") - letters_before;
    night.ledger_entries = db.count_rows("ledger");
    return night;
}

}  // namespace zantok::bench
