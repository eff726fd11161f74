// What callers used, taken off their stored accounts: in one transaction, kept through a locked
// accounts.dat until it can be stored, and never undoing what the sysop changed meanwhile.
#include "server/usage_write_back.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_records.h"
#include "tests/support/held_lock.h"
#include "tests/support/test_bbs.h"

namespace zantok::server {
namespace {

using testing::BbsDirectory;
using testing::HeldLock;

class UsageWriteBackTest : public ::testing::Test {
  protected:
    UsageWriteBackTest()
        : bbs_({.classes = {{.name = "FREE", .class_days = 30}},
                .accounts = {
                    {.user_id = "ALICE", .class_name = "FREE", .credits = 500, .time_today = 100},
                    {.user_id = "BOB", .class_name = "FREE", .credits = 80}}}) {}

    // The runtime comes after any lock the test holds: a lock taken by a child of a process
    // whose connection has the file open would not be another process's.
    Runtime& runtime() {
        if (!runtime_) {
            RuntimeOptions options = bbs_.options();
            options.busy_timeout = std::chrono::milliseconds(100);
            runtime_ = std::make_unique<Runtime>(options);
        }
        return *runtime_;
    }
    AccountFields stored(const std::string& user_id) {
        return *testing::stored_account(runtime(), user_id);
    }

    BbsDirectory bbs_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(UsageWriteBackTest, WhatWasUsedIsTakenOffWhatIsStored) {
    UsageWriteBack usage(runtime());
    // The sysop gave ALICE credits while she was on-line; they stay hers.
    testing::put_account(
        runtime(), {.user_id = "ALICE", .class_name = "FREE", .credits = 1500, .time_today = 100});
    EXPECT_FALSE(usage.store("ALICE", {.credits = 30, .seconds = 200}));
    EXPECT_EQ(stored("ALICE").credits, 1470);
    EXPECT_EQ(stored("ALICE").time_today, 300);
    EXPECT_TRUE(usage.waiting().empty());
    // The seconds never take time_today below 0.
    EXPECT_FALSE(usage.store("BOB", {.credits = 0, .seconds = -50}));
    EXPECT_EQ(stored("BOB").time_today, 0);
}

TEST_F(UsageWriteBackTest, WhatACallUsedNeverTakesTheStoredCreditsBelowZero) {
    struct Case {
        int32_t stored;  // what the sysop left while the caller was on-line
        int64_t used;
        int32_t after;
    };
    // BOB was charged for credits he had when he logged on, which the sysop then took away.
    const Case cases[] = {
        {80, 79, 1}, {80, 80, 0},    {80, 81, 0},   {5, 40, 0},
        {0, 10, 0},  {-35, 10, -35}, {-35, 0, -35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " stored, " + std::to_string(c.used) + " used");
        testing::put_account(runtime(),
                             {.user_id = "BOB", .class_name = "FREE", .credits = c.stored});
        UsageWriteBack usage(runtime());
        EXPECT_FALSE(usage.store("BOB", {.credits = c.used, .seconds = 0}));
        EXPECT_EQ(stored("BOB").credits, c.after);
    }
}

TEST_F(UsageWriteBackTest, ALockedAccountFileKeepsTheUsageUntilItCanBeStored) {
    auto lock = std::make_unique<HeldLock>(bbs_.path() / "accounts.dat", HeldLock::Kind::write);
    UsageWriteBack usage(runtime());
    const std::optional<std::string> failure = usage.store("ALICE", {.credits = 30, .seconds = 60});
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("accounts.dat is locked by another process"), std::string::npos)
        << *failure;
    EXPECT_TRUE(usage.retry());
    // A second call of the same user while the file is still locked adds to what waits.
    EXPECT_TRUE(usage.store("ALICE", {.credits = 20, .seconds = 40}));
    EXPECT_EQ(usage.waiting().at("ALICE"), (Usage{.credits = 50, .seconds = 100}));

    lock->release();
    EXPECT_FALSE(usage.retry());
    EXPECT_TRUE(usage.waiting().empty());
    EXPECT_EQ(stored("ALICE").credits, 450);
    EXPECT_EQ(stored("ALICE").time_today, 200);
    EXPECT_FALSE(usage.retry());  // nothing is stored twice
    EXPECT_EQ(stored("ALICE").credits, 450);
}

TEST_F(UsageWriteBackTest, TheNightForgetsTheSecondsThatWaitButNotTheCredits) {
    auto lock = std::make_unique<HeldLock>(bbs_.path() / "accounts.dat", HeldLock::Kind::write);
    UsageWriteBack usage(runtime());
    EXPECT_TRUE(usage.store("ALICE", {.credits = 30, .seconds = 60}));
    EXPECT_TRUE(usage.store("BOB", {.credits = 0, .seconds = 60}));
    usage.forget_seconds();
    EXPECT_EQ(usage.waiting().size(), 1u);
    EXPECT_EQ(usage.waiting().at("ALICE"), (Usage{.credits = 30, .seconds = 0}));
    lock->release();
    EXPECT_FALSE(usage.retry());
    EXPECT_EQ(stored("ALICE").credits, 470);
    EXPECT_EQ(stored("ALICE").time_today, 100);
}

TEST_F(UsageWriteBackTest, AnAccountNoLongerThereTakesNothing) {
    UsageWriteBack usage(runtime());
    EXPECT_FALSE(usage.store("GONE", {.credits = 30, .seconds = 60}));
    EXPECT_TRUE(usage.waiting().empty());
    EXPECT_FALSE(testing::stored_account(runtime(), "GONE"));
}

}  // namespace
}  // namespace zantok::server
