// A long-lived host's reads end with the piece of work that made them, and a host that must not
// wait takes the files' shared locks before the module reads them, or learns that it cannot.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>

#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/held_lock.h"
#include "tests/support/sqlite_file_checks.h"

namespace zantok {
namespace {

using testing::HeldLock;
using testing::run_sql_elsewhere;
using testing::TempDir;

// A sysop's write from another connection, which SQLite answers at once when it meets a lock.
bool sysop_writes(const std::filesystem::path& file) {
    return run_sql_elsewhere(file, "UPDATE records SET data = data WHERE key = 'ALICE'");
}

class ReadScopeTest : public ::testing::Test {
  protected:
    ReadScopeTest() {
        open(std::chrono::milliseconds(5000));
        testing::put_account(runtime(), {.user_id = "ALICE", .class_name = "PLAIN"});
        store().put(store().class_database(), encode_class({.name = "PLAIN"}));
        store().commit();
    }

    void open(std::chrono::milliseconds busy_timeout) {
        runtime_.reset();
        RuntimeOptions options;
        options.directory = dir_.path();
        options.busy_timeout = busy_timeout;
        runtime_ = std::make_unique<Runtime>(options);
    }
    Runtime& runtime() { return *runtime_; }
    KeyedStore& store() { return runtime_->store(); }
    std::filesystem::path accounts() const { return dir_.path() / "accounts.dat"; }
    bool transaction_open() { return sqlite3_get_autocommit(store().connection()) == 0; }

    TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(ReadScopeTest, AReadHoldsTheFileUntilItsScopeEndsAndNoLonger) {
    {
        KeyedStore::ReadScope piece(store());
        ASSERT_TRUE(store().find(store().account_database(), "ALICE").has_value());
        EXPECT_FALSE(sysop_writes(accounts())) << "the read's lock is held while the piece lasts";
    }
    EXPECT_FALSE(transaction_open());
    EXPECT_TRUE(sysop_writes(accounts())) << "a read of a piece that ended holds nothing";
}

TEST_F(ReadScopeTest, EndingReadsKeepsWhatThePieceWroteAndLeavesABatchAndANightOpen) {
    store().put(store().account_database(), encode_account({.user_id = "BOB"}));
    store().end_reads();
    EXPECT_FALSE(transaction_open());
    EXPECT_TRUE(testing::stored_account(runtime(), "BOB").has_value());
    store().end_reads();

    {
        auto batch = store().transaction();
        store().put(store().account_database(), encode_account({.user_id = "CAROL"}));
        store().end_reads();
        EXPECT_TRUE(transaction_open()) << "a batch is kept or dropped by its own end";
    }
    EXPECT_FALSE(testing::stored_account(runtime(), "CAROL").has_value());

    store().begin_night();
    ASSERT_TRUE(store().find(store().account_database(), "ALICE").has_value());
    store().end_reads();
    EXPECT_TRUE(transaction_open()) << "a night is kept or dropped by end_night";
    store().end_night(false);
}

TEST_F(ReadScopeTest, LockingForReadingSaysWhenAWriterKeepsReadersOut) {
    struct Case {
        const char* held;
        HeldLock::Kind kind;
        bool readable;
    };
    // A writer that has only begun (the reserved lock) still lets readers in; one that is
    // committing, or began exclusively, keeps them out.
    const Case cases[] = {
        {"nothing", HeldLock::Kind::read, true},
        {"a read lock", HeldLock::Kind::read, true},
        {"a write lock", HeldLock::Kind::write, true},
        {"an exclusive lock", HeldLock::Kind::exclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        // The board is running when another process takes its lock: its files are open, and
        // hold no lock between two pieces of its work.
        open(std::chrono::milliseconds(20));
        store().class_database();
        store().end_reads();
        std::unique_ptr<HeldLock> lock;
        if (std::string(c.held) != "nothing")
            lock = std::make_unique<HeldLock>(accounts(), c.kind);
        const bool readable =
            store().lock_for_reading({store().account_database(), store().class_database()});
        EXPECT_EQ(readable, c.readable);
        EXPECT_EQ(transaction_open(), c.readable)
            << "a refused lock leaves no transaction behind; a taken one stays for the reads";
        if (readable) {
            EXPECT_TRUE(store().find(store().account_database(), "ALICE").has_value());
            if (!lock) {
                EXPECT_FALSE(sysop_writes(accounts())) << "the shared lock was taken";
            }
        }
        store().end_reads();
        lock.reset();
        EXPECT_TRUE(sysop_writes(accounts()));
    }
}

TEST_F(ReadScopeTest, LockingTheClassFileTakesItsLockEvenWhenItsCopyWouldAnswer) {
    runtime_.reset();
    open(std::chrono::milliseconds(20));
    // The class file's copy answers reads without SQL; the lock is taken all the same.
    ASSERT_TRUE(store().find(store().class_database(), "PLAIN").has_value());
    store().end_reads();
    ASSERT_TRUE(store().lock_for_reading({store().class_database()}));
    EXPECT_FALSE(run_sql_elsewhere(dir_.path() / "bbsclas.dat",
                                   "UPDATE records SET data = data WHERE key = 'PLAIN'"));
    store().end_reads();
    EXPECT_TRUE(run_sql_elsewhere(dir_.path() / "bbsclas.dat",
                                  "UPDATE records SET data = data WHERE key = 'PLAIN'"));
}

}  // namespace
}  // namespace zantok
