// The new day of the stored accounts: every account that used time today starts at zero, the
// rest of each record as it was; a write that fails keeps nothing of it.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "server/new_day.h"
#include "tests/support/fault_table.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/held_lock.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using server::forget_time_used_today;

// Used and unused days side by side, so that the walk goes on past each account it writes; the
// user-ids in mixed case, whose key order is not their byte order.
std::vector<AccountFields> accounts_before() {
    const std::vector<std::pair<std::string, int32_t>> used = {
        {"alice", 5400}, {"BOB", 0},    {"Carol", 1}, {"dave", std::numeric_limits<int32_t>::max()},
        {"ERIN", 0},     {"frank", -1}, {"Gina", 0},  {"HANK", 600},
    };
    std::vector<AccountFields> accounts;
    int credits = 100;
    for (const auto& [user_id, time_today] : used)
        accounts.push_back({.user_id = user_id,
                            .real_name = "Real " + user_id,
                            .days_left = 12,
                            .credits = credits++,
                            .keys = "CHAT",
                            .time_today = time_today});
    return accounts;
}

// Every stored account as its bytes, by user-id.
std::map<std::string, RecordBytes> stored_accounts(const fs::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    Runtime runtime(options);
    KeyedStore& store = runtime.store();
    std::map<std::string, RecordBytes> stored;
    store.for_each(store.account_database(), [&](const uint8_t* record) {
        stored[decode_account(record).user_id] = RecordBytes(record, record + account_layout::size);
    });
    store.rollback();
    return stored;
}

std::map<std::string, RecordBytes> records_of(const std::vector<AccountFields>& accounts) {
    std::map<std::string, RecordBytes> records;
    for (const AccountFields& fields : accounts) records[fields.user_id] = encode_account(fields);
    return records;
}

std::map<std::string, RecordBytes> accounts_after() {
    std::vector<AccountFields> accounts = accounts_before();
    for (AccountFields& fields : accounts) fields.time_today = 0;
    return records_of(accounts);
}

RuntimeOptions options_on(const fs::path& directory, const std::string& vfs = {}) {
    RuntimeOptions options;
    options.directory = directory;
    options.sqlite_vfs = vfs;
    options.busy_timeout = std::chrono::milliseconds(50);
    return options;
}

TEST(NewDay, EveryAccountThatUsedTimeTodayStartsAtZeroAndKeepsTheRest) {
    BbsDirectory bbs({.accounts = accounts_before()});
    {
        Runtime runtime(options_on(bbs.path()));
        forget_time_used_today(runtime.store());
    }
    EXPECT_EQ(stored_accounts(bbs.path()), accounts_after());
}

// The walk's writes meet another process's write lock: nothing is kept, the account database is
// no longer the selected file, and the same store forgets the day once the lock has gone.
TEST(NewDay, ALockedAccountFileKeepsNothingAndLeavesTheSelectionAsItWas) {
    BbsDirectory bbs({.accounts = accounts_before()});
    auto lock = std::make_unique<HeldLock>(bbs.path() / KeyedStore::account_file_name,
                                           HeldLock::Kind::write);
    Runtime runtime(options_on(bbs.path()));
    KeyedStore& store = runtime.store();
    EXPECT_THROW(forget_time_used_today(store), HostError);
    EXPECT_THROW(store.selected("new day test"), HostError);
    store.rollback();
    EXPECT_EQ(stored_accounts(bbs.path()), records_of(accounts_before()));

    lock.reset();
    forget_time_used_today(store);
    EXPECT_EQ(stored_accounts(bbs.path()), accounts_after());
}

// Each write of a faultless run failing in turn, as a full disk fails it: the day is forgotten in
// every account or in none.
TEST(NewDay, AFullDiskKeepsAllOrNothing) {
    const char* vfs = FaultVfs::install();
    BbsDirectory before({.accounts = accounts_before()});
    TempDir reference;
    copy_directory(before.path(), reference.path());
    FaultVfs::reset();
    {
        Runtime runtime(options_on(reference.path(), vfs));
        forget_time_used_today(runtime.store());
    }
    const std::vector<CallPoint> writes = every_nth_call(FaultVfs::calls(), FileCall::write, 1);
    FaultVfs::reset();
    ASSERT_FALSE(writes.empty());

    for (const CallPoint& point : writes) {
        SCOPED_TRACE(point.text());
        TempDir directory;
        copy_directory(before.path(), directory.path());
        FaultVfs::reset();
        FaultVfs::inject({point.file, point.call, point.index, SQLITE_FULL});
        bool kept = false;
        try {
            Runtime runtime(options_on(directory.path(), vfs));
            forget_time_used_today(runtime.store());
            kept = true;
        } catch (const HostError&) {
        }
        EXPECT_EQ(FaultVfs::faults_injected(), 1) << "the walk never reached the write";
        FaultVfs::reset();
        EXPECT_EQ(damaged_files(directory.path()), std::vector<std::string>{});
        EXPECT_EQ(stored_accounts(directory.path()),
                  kept ? accounts_after() : records_of(accounts_before()));
    }
}

}  // namespace
}  // namespace zantok::testing
