// Whether a connection that met another's lock waited for it, as the failure says it: two real
// connections on files of their own, one holding the lock the other wants.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "runtime/sqlite_failure.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {
namespace {

using std::chrono::milliseconds;
using testing::TempDir;

// A connection of its own on a file, closed with the object.
class Connection {
  public:
    explicit Connection(const std::filesystem::path& file) {
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_extended_result_codes(db_, 1);
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }
    int run(const std::string& sql) const {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* db_ = nullptr;
};

constexpr const char* refused_x =
    "x.dat is locked by another process, which is writing it; this transaction has read it and "
    "cannot wait for that (each would wait for the other)";

class SqliteWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Connection maker(x());
        ASSERT_EQ(maker.run("CREATE TABLE t(v)"), SQLITE_OK);
        Connection other_maker(y());
        ASSERT_EQ(other_maker.run("CREATE TABLE t(v)"), SQLITE_OK);
    }
    std::filesystem::path x() const { return dir_.path() / "x.dat"; }
    std::filesystem::path y() const { return dir_.path() / "y.dat"; }

    TempDir dir_;
};

// The other side of each case holds the write lock of x.dat (BEGIN IMMEDIATE and a write);
// the connection asked about has x.dat, or y.dat with x.dat attached, and a short timeout.
TEST_F(SqliteWaitTest, ALockIsSaidWaitedForOnlyWhenTheConnectionWaitedForIt) {
    // How the write comes: in a transaction of its own, first in one begun, or after a read.
    enum class Before { nothing, begin, read };
    struct Case {
        const char* name;
        Before before;
        bool in_y;  // the connection reads y.dat, x.dat attached, rather than x.dat itself
        bool ran_out;
        std::string said;
    };
    const milliseconds timeout(30);
    const std::string waited = "x.dat is locked by another process; waited 30 ms";
    const Case cases[] = {
        // A write outside any transaction, or the first statement of one, waits for the lock.
        {"a write on its own", Before::nothing, false, true, waited},
        {"the transaction's first statement", Before::begin, false, true, waited},
        // A transaction that has read x.dat is refused at once: waiting would deadlock.
        {"a write after reading the file", Before::read, false, false, refused_x},
        // A transaction that has read another file only waits for x.dat as a new one would.
        {"a write after reading another file", Before::read, true, true, waited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection other(x());
        ASSERT_EQ(other.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"), SQLITE_OK);
        // A long wait for the refused case: were it to wait, it would be said as waited.
        BusyWait wait(c.ran_out ? timeout : milliseconds(60000));
        Connection self(c.in_y ? y() : x());
        wait.install(self.get());
        if (c.in_y) {
            ASSERT_EQ(self.run("ATTACH '" + x().string() + "' AS xs"), SQLITE_OK);
        }
        const std::string table = c.in_y ? "xs.t" : "t";
        if (c.before == Before::read) {
            ASSERT_EQ(self.run("BEGIN; SELECT count(*) FROM t"), SQLITE_OK);
        } else if (c.before == Before::begin) {
            ASSERT_EQ(self.run("BEGIN"), SQLITE_OK);
        }
        const int result = self.run("INSERT INTO " + table + " VALUES (2)");
        ASSERT_EQ(result, SQLITE_BUSY);
        EXPECT_EQ(wait.ran_out(), c.ran_out);
        // Told by the connection's transaction, and by the handler's own record.
        EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", wait.timeout()), c.said);
        EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", wait), c.said);
    }
}

TEST_F(SqliteWaitTest, AWaitRecordedIsSaidOnceAndNotForTheNextFailureThatDidNotWait) {
    Connection other(x());
    ASSERT_EQ(other.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"), SQLITE_OK);
    BusyWait wait(milliseconds(20));
    Connection self(x());
    wait.install(self.get());
    int result = self.run("INSERT INTO t VALUES (2)");
    ASSERT_EQ(result, SQLITE_BUSY);
    EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", wait),
              "x.dat is locked by another process; waited 20 ms");
    EXPECT_FALSE(wait.ran_out());

    // Released and taken again while this one reads: the refusal owes nothing to the wait before.
    ASSERT_EQ(other.run("ROLLBACK"), SQLITE_OK);
    ASSERT_EQ(self.run("BEGIN; SELECT count(*) FROM t"), SQLITE_OK);
    ASSERT_EQ(other.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"), SQLITE_OK);
    result = self.run("INSERT INTO t VALUES (3)");
    ASSERT_EQ(result, SQLITE_BUSY);
    EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", wait), refused_x);
}

TEST_F(SqliteWaitTest, AFileNamedAmongOthersIsToldByTheFilesThatAreNamed) {
    // self reads y.dat and has x.dat attached, untouched; the other holds x.dat's write lock.
    Connection other(x());
    ASSERT_EQ(other.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"), SQLITE_OK);
    Connection self(y());
    const milliseconds timeout(10);
    sqlite3_busy_timeout(self.get(), static_cast<int>(timeout.count()));
    ASSERT_EQ(self.run("ATTACH '" + x().string() + "' AS xs"), SQLITE_OK);
    ASSERT_EQ(self.run("BEGIN; SELECT count(*) FROM t"), SQLITE_OK);
    const int result = self.run("INSERT INTO xs.t VALUES (2)");
    ASSERT_EQ(result, SQLITE_BUSY);
    struct Case {
        std::string file;
        std::string said;
    };
    const Case cases[] = {
        // x.dat holds no transaction of self's: the lock was waited for.
        {"x.dat", "x.dat is locked by another process; waited 10 ms"},
        // y.dat is only read: a failure on it was a refusal.
        {"y.dat",
         "y.dat is locked by another process, which is writing it; this transaction has read it "
         "and cannot wait for that (each would wait for the other)"},
        // One of each, or none of self's files: which one failed is not known, nor the wait.
        {"x.dat or y.dat", "x.dat or y.dat is locked by another process"},
        {"the keyed files", "the keyed files is locked by another process"},
        // A name that only ends like one of them is not it.
        {"box.dat", "box.dat is locked by another process"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sqlite_failure(self.get(), result, c.file, timeout), c.said) << c.file;
}

TEST_F(SqliteWaitTest, NoTimeoutIsNoWait) {
    Connection other(x());
    ASSERT_EQ(other.run("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"), SQLITE_OK);
    Connection self(x());
    const int result = self.run("INSERT INTO t VALUES (2)");
    ASSERT_EQ(result, SQLITE_BUSY);
    EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", milliseconds(0)),
              "x.dat is locked by another process");
    BusyWait wait(milliseconds(0));
    wait.install(self.get());
    const int again = self.run("INSERT INTO t VALUES (2)");
    ASSERT_EQ(again, SQLITE_BUSY);
    EXPECT_EQ(sqlite_failure(self.get(), again, "x.dat", wait),
              "x.dat is locked by another process");
}

TEST_F(SqliteWaitTest, AWriteAfterAnotherProcessWroteSinceTheSnapshotIsSaidAsSuch) {
    {
        Connection wal(x());
        ASSERT_EQ(wal.run("PRAGMA journal_mode = WAL"), SQLITE_OK);
    }
    struct Case {
        bool other_writes_while_reading;
        int result;
    };
    for (const Case c : {Case{true, SQLITE_BUSY_SNAPSHOT}, Case{false, SQLITE_OK}}) {
        SCOPED_TRACE(c.other_writes_while_reading ? "written since" : "written before");
        Connection other(x());
        BusyWait wait(milliseconds(60000));
        Connection self(x());
        wait.install(self.get());
        if (!c.other_writes_while_reading) {
            ASSERT_EQ(other.run("INSERT INTO t VALUES (1)"), SQLITE_OK);
        }
        ASSERT_EQ(self.run("BEGIN; SELECT count(*) FROM t"), SQLITE_OK);
        if (c.other_writes_while_reading) {
            ASSERT_EQ(other.run("INSERT INTO t VALUES (1)"), SQLITE_OK);
        }
        const int result = self.run("INSERT INTO t VALUES (2)");
        ASSERT_EQ(result, c.result);
        EXPECT_FALSE(wait.ran_out());
        if (result != SQLITE_OK) {
            const std::string said =
                "another process wrote to x.dat since this transaction "
                "began reading it";
            EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", wait.timeout()), said);
            EXPECT_EQ(sqlite_failure(self.get(), result, "x.dat", wait), said);
        }
        self.run("ROLLBACK");
    }
}

}  // namespace
}  // namespace zantok
