// How a failed SQLite call on a BBS file is said: locked, disk full, or SQLite's own words.
#include "runtime/sqlite_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

namespace zantok {
namespace {

using std::chrono::milliseconds;

// A connection of its own, closed with the object.
class MemoryDatabase {
  public:
    MemoryDatabase() { sqlite3_open(":memory:", &db_); }
    ~MemoryDatabase() { sqlite3_close_v2(db_); }
    MemoryDatabase(const MemoryDatabase&) = delete;
    MemoryDatabase& operator=(const MemoryDatabase&) = delete;
    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

TEST(SqliteFailure, EachResultCodeIsSaidAsWhatItMeansForTheFile) {
    MemoryDatabase db;
    struct Case {
        int result;
        std::string said;
    };
    const Case cases[] = {
        // A connection without a transaction waits for a lock before it reports it busy.
        {SQLITE_BUSY, "mail.dat is locked by another process; waited 5 s"},
        // A snapshot another process wrote past, or its recovery, is not waited for.
        {SQLITE_BUSY_SNAPSHOT,
         "another process wrote to mail.dat since this transaction began reading it"},
        {SQLITE_BUSY_RECOVERY, "mail.dat is locked by another process"},
        // Extended codes are read by their primary code.
        {SQLITE_LOCKED, "mail.dat is locked by another connection of this process"},
        {SQLITE_LOCKED_SHAREDCACHE, "mail.dat is locked by another connection of this process"},
        {SQLITE_FULL, "the disk is full while writing mail.dat"},
        // An I/O error the system did not call ENOSPC is not a full disk.
        {SQLITE_IOERR_WRITE, "mail.dat: disk I/O error"},
        {SQLITE_CORRUPT, "mail.dat: database disk image is malformed"},
        {SQLITE_NOTADB, "mail.dat: file is not a database"},
        {SQLITE_CANTOPEN, "mail.dat: unable to open database file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sqlite_failure(db.get(), c.result, "mail.dat", milliseconds(5000)), c.said)
            << "result " << c.result;
}

TEST(SqliteFailure, TheWaitIsTheConnectionsBusyTimeout) {
    struct Case {
        milliseconds wait;
        std::string said;
    };
    const Case cases[] = {
        {milliseconds(5000), "5 s"},   {milliseconds(1000), "1 s"},
        {milliseconds(60000), "60 s"}, {milliseconds(1500), "1500 ms"},
        {milliseconds(250), "250 ms"}, {milliseconds(1), "1 ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(waited_text(c.wait), c.said);
        EXPECT_EQ(sqlite_failure(nullptr, SQLITE_BUSY, "zantok.dat", c.wait),
                  "zantok.dat is locked by another process; waited " + c.said);
    }
    // A connection that does not wait has waited for nothing.
    EXPECT_EQ(waited_text(milliseconds(0)), "0 s");
    EXPECT_EQ(sqlite_failure(nullptr, SQLITE_BUSY, "zantok.dat", milliseconds(0)),
              "zantok.dat is locked by another process");
}

TEST(SqliteFailure, TheConnectionsOwnMessageIsUsedOnlyForItsOwnLatestFailure) {
    MemoryDatabase db;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_NE(sqlite3_prepare_v2(db.get(), "SELECT * FROM letters", -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite_failure(db.get(), SQLITE_ERROR, "mail.dat", milliseconds(5000)),
              "mail.dat: no such table: letters");
    // Another code than the latest failure's: SQLite's text for that code, not a stale message.
    EXPECT_EQ(sqlite_failure(db.get(), SQLITE_READONLY, "mail.dat", milliseconds(5000)),
              "mail.dat: attempt to write a readonly database");
}

TEST(SqliteFailure, AFileThatReachesItsLimitIsSaidToHaveFilledTheDisk) {
    // A page limit stops a write as a full disk does: SQLITE_FULL from the write itself.
    MemoryDatabase db;
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(x); PRAGMA max_page_count = 3", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    int result = sqlite3_exec(db.get(), "INSERT INTO t VALUES (randomblob(20000))", nullptr,
                              nullptr, nullptr);
    ASSERT_EQ(result, SQLITE_FULL);
    EXPECT_EQ(sqlite_failure(db.get(), result, "zantok.dat", milliseconds(5000)),
              "the disk is full while writing zantok.dat");
}

}  // namespace
}  // namespace zantok
