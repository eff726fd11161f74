// Many users' passwords set in one transaction of passwords.dat: all of them, or none and the
// file as it was, whether the batch is refused, the file is held by another process, or a write
// fails part-way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_table.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/held_lock.h"
#include "tests/support/snapshot_changes.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::HeldLock;
using testing::TempDir;
using Batch = std::vector<NewPassword>;

// The message of the HostError that set_passwords refused batch with; empty when it went through.
std::string refusal_of(Credentials& credentials, const Batch& batch) {
    try {
        credentials.set_passwords(batch);
    } catch (const HostError& error) {
        return error.what();
    }
    return "";
}

// A BBS directory whose passwords.dat holds ALICE's and BOB's old passwords, closed again.
class CredentialsBatch : public ::testing::Test {
  protected:
    CredentialsBatch() {
        Credentials credentials(bbs_.path());
        credentials.set_passwords({{"ALICE", "alice's old"}, {"BOB", "bob's old"}});
    }
    fs::path file() const { return bbs_.path() / Credentials::file_name; }

    TempDir bbs_;
};

TEST_F(CredentialsBatch, StoresEveryPasswordOfTheBatchAndLeavesTheOthers) {
    Credentials credentials(bbs_.path());
    credentials.set_passwords({{"alice", "alice's new"}, {"CAROL", "carol's"}});
    EXPECT_TRUE(credentials.verify("ALICE", "alice's new"));
    EXPECT_FALSE(credentials.verify("ALICE", "alice's old"));
    EXPECT_TRUE(credentials.verify("CAROL", "carol's"));
    EXPECT_TRUE(credentials.verify("BOB", "bob's old"));
}

// A batch made on a BBS without passwords.dat lays it out; an empty batch changes nothing and
// makes no file.
TEST(CredentialsBatchFile, AnEmptyBatchMakesNoFileAndAFullOneMakesIt) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    credentials.set_passwords({});
    EXPECT_EQ(testing::directory_snapshot(bbs.path()), (std::map<std::string, std::string>{}));
    credentials.set_passwords({{"ALICE", "secret"}});
    EXPECT_TRUE(credentials.verify("ALICE", "secret"));
}

// Each refusal beside the batch just short of it: a refused batch names every problem and
// leaves passwords.dat byte for byte, and makes none where there was none.
TEST_F(CredentialsBatch, RefusesABadBatchWholeNamingEveryProblem) {
    const std::string longest(Credentials::longest_password, 'p');
    const std::string too_long(Credentials::longest_password + 1, 'p');
    struct Case {
        std::string name;
        Batch batch;
        std::string refusal;  // empty: stored
    };
    const Case cases[] = {
        {"two users", {{"ALICE", "a"}, {"CAROL", "c"}}, ""},
        {"no user-id",
         {{"ALICE", "a"}, {"", "c"}},
         "cannot set the passwords of 2 users: entry 2: no user-id"},
        {"the longest password", {{"ALICE", longest}, {"CAROL", "c"}}, ""},
        {"a password too long",
         {{"ALICE", "a"}, {"CAROL", too_long}},
         "cannot set the passwords of 2 users: entry 2 (CAROL): a password holds at most 79 "
         "characters, the longest line a caller can type; this one has 80"},
        {"an empty password",
         {{"ALICE", ""}, {"CAROL", "c"}},
         "cannot set the passwords of 2 users: entry 1 (ALICE): a password cannot be empty"},
        // User-ids fold ASCII letters as the file's keys do, and nothing else.
        {"a user-id given twice",
         {{"ALICE", "a"}, {"CAROL", "c"}, {"alice", "b"}},
         "cannot set the passwords of 3 users: entry 3 (alice): the user-id is given twice "
         "(first as entry 1)"},
        {"user-ids that differ in an 8-bit letter's case",
         {{"ZO\xc3\x8b", "a"}, {"ZO\xc3\xab", "b"}},
         ""},
        {"user-ids that differ in a last letter", {{"ALICE", "a"}, {"ALICEX", "b"}}, ""},
        {"every problem of the batch",
         {{"ALICE", "tab\there"}, {"", "x"}, {"CAROL", "c"}, {"Carol", ""}},
         "cannot set the passwords of 4 users: entry 1 (ALICE): a password cannot hold control "
         "characters, which a caller cannot type at the logon prompt; entry 2: no user-id; "
         "entry 4 (Carol): the user-id is given twice (first as entry 3); entry 4 (Carol): a "
         "password cannot be empty"},
        // A control character in a user-id is named safely.
        {"a user-id shown safely",
         {{"M\x1b[2J", "a"}, {"m\x1b[2J", "b"}},
         "cannot set the passwords of 2 users: entry 2 (m\\x1b[2J): the user-id is given twice "
         "(first as entry 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool with_file : {true, false}) {
            SCOPED_TRACE(with_file ? "passwords.dat there" : "no passwords.dat yet");
            TempDir bbs;
            if (with_file)
                testing::copy_directory(bbs_.path(), bbs.path());
            const auto before = testing::directory_snapshot(bbs.path());
            Credentials credentials(bbs.path());
            EXPECT_EQ(refusal_of(credentials, c.batch), c.refusal);
            EXPECT_EQ(Credentials::batch_problems(c.batch).empty(), c.refusal.empty());
            if (!c.refusal.empty()) {
                EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(bbs.path())),
                          std::vector<std::string>{});
                continue;
            }
            for (const NewPassword& entry : c.batch)
                EXPECT_TRUE(credentials.verify(entry.user_id, entry.password)) << entry.user_id;
        }
    }
}

// One user's refusal is worded as set_password's always was: the user, then the problem.
TEST_F(CredentialsBatch, ABatchOfOneIsRefusedAsOnePassword) {
    Credentials credentials(bbs_.path());
    EXPECT_EQ(refusal_of(credentials, {{"ALICE", ""}}),
              "cannot set the password of ALICE: a password cannot be empty");
    EXPECT_EQ(refusal_of(credentials, {{"", "secret"}}), "cannot set a password without a user-id");
    EXPECT_EQ(Credentials::batch_problems({{"ALICE", ""}}),
              std::vector<std::string>{"entry 1 (ALICE): a password cannot be empty"});
    EXPECT_EQ(Credentials::batch_problems({{"ALICE", "x"}}), std::vector<std::string>{});
}

// Another process holding the file: while it writes (or reads, so that no commit can take the
// file), the batch is refused after the busy timeout, saying so, and the file is as it was; once
// it lets go, the same batch goes through.
TEST_F(CredentialsBatch, AFileHeldByAnotherProcessTakesNoneOfTheBatch) {
    const Batch batch{{"ALICE", "alice's new"}, {"CAROL", "carol's"}};
    for (HeldLock::Kind kind : {HeldLock::Kind::write, HeldLock::Kind::read}) {
        SCOPED_TRACE(kind == HeldLock::Kind::write ? "a writer" : "a reader");
        TempDir bbs;
        testing::copy_directory(bbs_.path(), bbs.path());
        const auto before = testing::directory_snapshot(bbs.path());
        HeldLock lock(bbs.path() / Credentials::file_name, kind);
        // One connection throughout, so that a transaction the refusal left open would show.
        Credentials credentials(bbs.path(), std::chrono::milliseconds(100));
        EXPECT_THAT(refusal_of(credentials, batch),
                    HasSubstr("cannot store the passwords of 2 users: passwords.dat is locked by "
                              "another process; waited 100 ms"));
        EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(bbs.path())),
                  std::vector<std::string>{});
        EXPECT_TRUE(credentials.verify("ALICE", "alice's old"));
        EXPECT_FALSE(credentials.has_password("CAROL"));
        lock.release();
        EXPECT_TRUE(credentials.verify("ALICE", "alice's old"));
        EXPECT_EQ(refusal_of(credentials, batch), "");
        EXPECT_TRUE(credentials.verify("ALICE", "alice's new"));
        EXPECT_TRUE(credentials.verify("CAROL", "carol's"));
    }
}

// The fault-injecting VFS as the process's default while a test runs, since passwords.dat is
// opened by name alone; the default before it comes back after.
class FaultVfsAsDefault {
  public:
    FaultVfsAsDefault() : previous_(sqlite3_vfs_find(nullptr)) {
        sqlite3_vfs_register(sqlite3_vfs_find(testing::FaultVfs::install()), 1);
        testing::FaultVfs::reset();
    }
    ~FaultVfsAsDefault() {
        testing::FaultVfs::reset();
        sqlite3_vfs_register(previous_, 1);
    }
    FaultVfsAsDefault(const FaultVfsAsDefault&) = delete;
    FaultVfsAsDefault& operator=(const FaultVfsAsDefault&) = delete;

  private:
    sqlite3_vfs* previous_;
};

// What a failing call of each kind reports.
int error_of(testing::FileCall call) {
    switch (call) {
        case testing::FileCall::write:
            return SQLITE_FULL;
        case testing::FileCall::sync:
            return SQLITE_IOERR_FSYNC;
        case testing::FileCall::truncate:
            return SQLITE_IOERR_TRUNCATE;
        case testing::FileCall::remove:
            return SQLITE_IOERR_DELETE;
        default:
            return SQLITE_IOERR;
    }
}

// A failing write, sync, truncation or journal removal at any point of the batch's transaction:
// the batch is refused, and once the file is opened again (so that SQLite rolls a journal left
// behind back) it is byte for byte as before; the same batch run again then goes through.
TEST_F(CredentialsBatch, AFailingWriteAnywhereInTheBatchChangesNothing) {
    const Batch batch{{"ALICE", "alice's new"}, {"BOB", "bob's new"}, {"CAROL", "carol's"}};
    const auto before = testing::directory_snapshot(bbs_.path());
    std::vector<testing::CallPoint> calls;
    {
        TempDir faultless;
        testing::copy_directory(bbs_.path(), faultless.path());
        FaultVfsAsDefault vfs;
        Credentials credentials(faultless.path());
        ASSERT_EQ(refusal_of(credentials, batch), "");
        calls = testing::FaultVfs::calls();
    }
    std::vector<testing::CallPoint> points;
    for (testing::FileCall call : {testing::FileCall::write, testing::FileCall::sync,
                                   testing::FileCall::truncate, testing::FileCall::remove})
        for (const testing::CallPoint& point : testing::every_nth_call(calls, call, 1))
            points.push_back(point);
    // The batch writes the journal and the file, syncs both and removes the journal.
    ASSERT_GE(points.size(), 5u);

    for (const testing::CallPoint& point : points) {
        SCOPED_TRACE(point.text());
        TempDir bbs;
        testing::copy_directory(bbs_.path(), bbs.path());
        {
            FaultVfsAsDefault vfs;
            testing::FaultVfs::inject({point.file, point.call, point.index, error_of(point.call)});
            Credentials credentials(bbs.path());
            EXPECT_NE(refusal_of(credentials, batch), "");
            EXPECT_EQ(testing::FaultVfs::faults_injected(), 1);
        }
        {
            Credentials reopened(bbs.path());
            EXPECT_TRUE(reopened.verify("ALICE", "alice's old"));
            EXPECT_TRUE(reopened.verify("BOB", "bob's old"));
            EXPECT_FALSE(reopened.has_password("CAROL"));
        }
        EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(bbs.path())),
                  std::vector<std::string>{});
        EXPECT_EQ(testing::damaged_files(bbs.path()), std::vector<std::string>{});
        Credentials again(bbs.path());
        EXPECT_EQ(refusal_of(again, batch), "");
        EXPECT_TRUE(again.verify("CAROL", "carol's"));
        EXPECT_TRUE(again.verify("BOB", "bob's new"));
    }
}

}  // namespace
}  // namespace zantok
