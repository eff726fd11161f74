// The AccountSnapshot: its field views, and the loads of the stored and the live account.
#include "assess/account_snapshot.h"

#include <gtest/gtest.h>

#include "runtime/channels.h"
#include "tests/assess/assess_bbs.h"

namespace zantok::testing {
namespace {

// The tests put an account into the shared snapshot and read it back through the field views,
// either straight from judge or after one of the two loads. The load tests keep ALICE's stored and
// live values apart, so each expected number shows which source it came from. Before each load the
// snapshot is filled with another user, so that anything the load fails to overwrite shows up. The
// host calls are compared as well, since a load must leave the caller's database selected.
TEST(AccountSnapshotTest, FieldViewsReadTheHostRecordOffsetsAndWidths) {
    AssessBbs bbs;
    // The user-id has 29 characters and the class name 15. Days of 65535 would read as -1 through
    // a signed view, and credits of -20 as a huge number through an unsigned one.
    const AccountFields fields{.user_id = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012",
                               .real_name = "Alice Able",
                               .class_name = "PLATINUMPREMIUM",
                               .days_left = 65535,
                               .credits = -20,
                               .keys = "KEY1 KEY2",
                               .time_today = 77};
    bbs.judge(fields);
    EXPECT_STREQ(snapshot_user_id(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012");
    EXPECT_STREQ(snapshot_real_name(), "Alice Able");
    EXPECT_STREQ(snapshot_class_name(), "PLATINUMPREMIUM");
    EXPECT_EQ(snapshot_days_left(), 65535);
    EXPECT_EQ(snapshot_credits(), -20);
}

// ALICE is stored with 5 days and 50 credits and is on-line with other live values; BOB is on
// the channel before hers, so a load that looks at the wrong channel shows.
class AccountLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bbs.add_account({.user_id = "BOB",
                         .real_name = "Bob Brown",
                         .class_name = "CREDIT",
                         .days_left = 9,
                         .credits = 90});
        bbs.add_account({.user_id = "ALICE",
                         .real_name = "Alice Able",
                         .class_name = "GOLD",
                         .days_left = 5,
                         .credits = 50});
        // BOB goes on-line first and with default options, so that ALICE does not get the first
        // channel handed out here.
        bbs.runtime().channels().put_online("BOB", {});
        OnlineOptions live;
        live.credits = 900;
        live.days_left = 30;
        alice_channel = bbs.runtime().channels().put_online("ALICE", live);
        bbs.runtime().variables().current_channel = alice_channel;
        bbs.recorder().clear();
    }

    // Removes ALICE's stored record while she stays on-line.
    void forget_stored_alice() {
        char key[30] = "ALICE";
        RecordBytes record(account_layout::size, 0);
        bbs.runtime().select_database(bbs.runtime().variables().account_database);
        // The read makes ALICE's record the current one, which is the one delete_record removes.
        ASSERT_NE(bbs.runtime().read_record(record.data(), key, 0, read_equal, 0), 0);
        ASSERT_NE(bbs.runtime().delete_record(), 0);
        bbs.runtime().restore_database();
    }

    AssessBbs bbs;
    int16_t alice_channel = 0;
};

// One load and the balance it must leave in the snapshot. The 5 days and 50 credits are ALICE's
// stored ones, the 30 and 900 her live ones.
struct LoadCase {
    const char* what;
    void (*load)();
    uint16_t days;
    int32_t credits;
};

const LoadCase load_cases[] = {
    {"the stored account", &load_current_account, 5, 50},
    {"the stored account with the live days and credits", &load_logon_account, 30, 900},
};

TEST_F(AccountLoadTest, LoadsTheUserOnTheCurrentChannelWithinItsOwnSelection) {
    for (const LoadCase& c : load_cases) {
        SCOPED_TRACE(c.what);
        // CAROL has neither ALICE's name nor her class, so a text left over from her fails the
        // checks below.
        bbs.judge({.user_id = "CAROL", .class_name = "FOREVER"});
        // The class database is current before the load and must be again after it.
        bbs.runtime().select_database(class_database);
        // Cleared after the selection above, so that the list holds the calls of the load alone.
        bbs.recorder().clear();

        c.load();

        EXPECT_EQ(
            bbs.recorder().calls(),
            (std::vector<std::string>{"account_of_channel(" + std::to_string(alice_channel) + ")",
                                      "select_database(" + bbs.account_handle() + ")",
                                      "read_record(0, 5, \"ALICE\")", "restore_database()"}));
        // CREDIT is the first key of the class database; the account database would give a user-id
        // here.
        EXPECT_EQ(bbs.first_key_of_current_database(), "CREDIT");
        // Undoes this test's own selection of the class database, so that the next case starts
        // from the same state.
        bbs.runtime().restore_database();
        EXPECT_STREQ(snapshot_user_id(), "ALICE");
        EXPECT_STREQ(snapshot_real_name(), "Alice Able");
        EXPECT_STREQ(snapshot_class_name(), "GOLD");
        EXPECT_EQ(snapshot_days_left(), c.days);
        EXPECT_EQ(snapshot_credits(), c.credits);
    }
}

TEST_F(AccountLoadTest, AUserWithoutStoredRecordIsNotJudgedAsTheAccountBefore) {
    forget_stored_alice();
    // Without a stored record the plain load leaves a balance of 0, while the logon load still
    // puts the live 30 days and 900 credits over the blank record.
    const LoadCase missing_cases[] = {
        {"the stored account", &load_current_account, 0, 0},
        {"the stored account with the live days and credits", &load_logon_account, 30, 900},
    };
    for (const LoadCase& c : missing_cases) {
        SCOPED_TRACE(c.what);
        // BOB's 9 days and 90 credits differ from all the values expected below, so a load that
        // kept the account before would be seen.
        bbs.judge({.user_id = "BOB",
                   .real_name = "Bob Brown",
                   .class_name = "CREDIT",
                   .days_left = 9,
                   .credits = 90});

        c.load();

        EXPECT_STREQ(snapshot_user_id(), "");
        EXPECT_STREQ(snapshot_real_name(), "");
        EXPECT_STREQ(snapshot_class_name(), "");
        EXPECT_EQ(snapshot_days_left(), c.days);
        EXPECT_EQ(snapshot_credits(), c.credits);
    }
}

}  // namespace
}  // namespace zantok::testing
