// The warned-users ledger: which entries a night forgets, and the letter before each new entry.
#include "assess/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "assess/rules.h"
#include "tests/assess/assess_bbs.h"

namespace zantok::testing {
namespace {

// Every case runs with 7 days, 100 credits and option 10 no unless it says otherwise.
struct ReconcileCase {
    const char* what;
    // Option number and text; an empty list leaves the defaults of 7 days and 100 credits. Here
    // option 8 sets the day threshold and option 5 the credit threshold, and "0" turns the rule
    // off.
    PromptEntries overrides;
    LedgerEntry entry;  // ALICE's entry before the night
    // ALICE's account on the night itself, put into the snapshot and compared with the entry
    // above.
    const char* class_now;
    uint16_t days_now;
    int32_t credits_now;
    bool removed;
};

// An entry goes when the class differs, or when a balance is both above the stored one and above
// its threshold. From 5 stored days, 8 is above 5 and above 7 and removes it, while 7 does not
// pass the threshold and 100 against a stored 65535 is no rise. Days count only in a class whose
// days run out, and credits in a credit bit class only with option 10 yes. The large numbers catch
// a comparison cut to 16 bits: 65586 is 65536 + 50 and would look like the stored 50.
const ReconcileCase reconcile_cases[] = {
    {"days risen to 6, still within the threshold",
     {},
     {"ALICE", "GOLD", 5, 50},
     "GOLD",
     6,
     50,
     false},
    {"days risen to 8, above the threshold", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 8, 50, true},
    {"days risen to 8 with the day rule off",
     {{8, "0"}},
     {"ALICE", "GOLD", 5, 50},
     "GOLD",
     8,
     50,
     false},
    {"days risen to 8 in a class whose days never run out",
     {},
     {"ALICE", "FOREVER", 5, 50},
     "FOREVER",
     8,
     50,
     false},
    {"days risen exactly to the threshold", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 7, 50, false},
    {"days as stored", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 5, 50, false},
    {"days as stored, above the threshold", {}, {"ALICE", "GOLD", 20, 50}, "GOLD", 20, 50, false},
    {"stored days 65535 are the most, not -1: 100 is no rise",
     {},
     {"ALICE", "GOLD", 65535, 50},
     "GOLD",
     100,
     50,
     false},
    {"days fallen", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 3, 50, false},
    {"days 65535 are a rise, not -1", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 65535, 50, true},
    {"days above the threshold but below the stored days",
     {},
     {"ALICE", "GOLD", 20, 50},
     "GOLD",
     10,
     50,
     false},
    {"credits risen to 90, still within the threshold",
     {},
     {"ALICE", "GOLD", 5, 50},
     "GOLD",
     5,
     90,
     false},
    {"credits risen to the threshold", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 5, 100, false},
    {"credits risen to 150", {}, {"ALICE", "GOLD", 5, 50}, "GOLD", 5, 150, true},
    {"credits as stored, above the threshold",
     {},
     {"ALICE", "GOLD", 5, 150},
     "GOLD",
     5,
     150,
     false},
    {"credits risen to 65586, whose low 16 bits are the stored 50",
     {},
     {"ALICE", "GOLD", 5, 50},
     "GOLD",
     5,
     65586,
     true},
    {"credits 300 below the stored 65736, whose low 16 bits are 200",
     {},
     {"ALICE", "GOLD", 5, 65736},
     "GOLD",
     5,
     300,
     false},
    {"credits risen to 5000, below a threshold of 70000, whose low 16 bits are 4464",
     {{5, "70000"}},
     {"ALICE", "GOLD", 5, 50},
     "GOLD",
     5,
     5000,
     false},
    {"credits risen to 2 over a threshold of 1",
     {{5, "1"}},
     {"ALICE", "GOLD", 5, -5},
     "GOLD",
     5,
     2,
     true},
    {"credits risen to 150 in a credit bit class",
     {},
     {"ALICE", "CREDIT", 5, 50},
     "CREDIT",
     5,
     150,
     false},
    {"credits risen to 150 in a credit bit class, option 10 yes",
     {{10, "true"}},
     {"ALICE", "CREDIT", 5, 50},
     "CREDIT",
     5,
     150,
     true},
    {"credits risen to 150 with the credit rule off",
     {{5, "0"}},
     {"ALICE", "GOLD", 5, 50},
     "GOLD",
     5,
     150,
     false},
    {"credits from -20 to 150", {}, {"ALICE", "GOLD", 5, -20}, "GOLD", 5, 150, true},
    {"credits from -20 to 50", {}, {"ALICE", "GOLD", 5, -20}, "GOLD", 5, 50, false},
    {"credits from -50 to -20, risen but below the threshold",
     {},
     {"ALICE", "GOLD", 5, -50},
     "GOLD",
     5,
     -20,
     false},
    {"credits above the threshold but below the stored credits",
     {},
     {"ALICE", "GOLD", 5, 500},
     "GOLD",
     5,
     200,
     false},
    {"days 100 to 101 with credits 50", {}, {"ALICE", "GOLD", 100, 50}, "GOLD", 101, 50, true},
    {"days 1000 to 1001 over the largest threshold",
     {{8, "1000"}},
     {"ALICE", "GOLD", 1000, 50},
     "GOLD",
     1001,
     50,
     true},
    {"days 999 to 1000, exactly the largest threshold",
     {{8, "1000"}},
     {"ALICE", "GOLD", 999, 50},
     "GOLD",
     1000,
     50,
     false},
    {"another class, lower days and credits", {}, {"ALICE", "GOLD", 5, 50}, "CREDIT", 3, 20, true},
    {"another class, days never running out", {}, {"ALICE", "GOLD", 5, 50}, "FOREVER", 5, 50, true},
    {"the class name in other letter case", {}, {"ALICE", "gold", 5, 50}, "GOLD", 5, 50, false},
};

TEST(LedgerTest, ReconcileForgetsExactlyTheUsersWhoseBalanceRoseOrClassChanged) {
    // A second user whose entry must outlast every case, so that a removal that hits the wrong
    // record shows.
    const LedgerEntry neighbour{"BOB", "GOLD", 1, 1};
    for (const ReconcileCase& c : reconcile_cases) {
        SCOPED_TRACE(c.what);
        // A new BBS for each case, since the options are given at the start and the ledger must
        // hold nothing from the case before.
        AssessBbs bbs(c.overrides);
        bbs.open_ledger();
        bbs.seed_entry(neighbour);
        bbs.seed_entry(c.entry);
        bbs.judge({.user_id = "ALICE",
                   .class_name = c.class_now,
                   .days_left = c.days_now,
                   .credits = c.credits_now});

        reconcile_ledger();

        if (c.removed) {
            EXPECT_EQ(bbs.stored_entry("ALICE"), std::nullopt);
        } else {
            // Compared byte for byte, because a kept entry is not brought up to date: after days
            // rise from 5 to 6 it still says 5, and an entry stored as "gold" stays in small
            // letters.
            EXPECT_EQ(bbs.stored_entry_bytes("ALICE"), encode_ledger_entry(c.entry));
        }
        EXPECT_EQ(bbs.stored_entry("BOB"), neighbour);
    }
}

TEST(LedgerTest, ReconcileLooksUpTheClassThenTheEntryWithinItsOwnSelection) {
    struct SequenceCase {
        const char* what;
        std::optional<LedgerEntry> entry;
        const char* class_now;
        uint16_t days_now;
        std::vector<std::string> middle;  // between the ledger read and its restore
    };
    // Credits stay at 50 throughout, so only days or class decide. 30 days are above both the
    // stored 5 and the threshold of 7; in the last case the balance is unchanged and the class
    // alone removes the entry.
    const SequenceCase cases[] = {
        {"no entry", std::nullopt, "GOLD", 5, {}},
        {"an entry kept",
         LedgerEntry{"ALICE", "GOLD", 5, 50},
         "GOLD",
         6,
         {"texts_equal(\"GOLD\", \"GOLD\")", "texts_equal(\"GOLD\", \"GOLD\")"}},
        {"an entry removed for risen days",
         LedgerEntry{"ALICE", "GOLD", 5, 50},
         "GOLD",
         30,
         {"texts_equal(\"GOLD\", \"GOLD\")", "texts_equal(\"GOLD\", \"GOLD\")", "delete_record()"}},
        {"an entry removed for another class",
         LedgerEntry{"ALICE", "GOLD", 5, 50},
         "CREDIT",
         5,
         {"texts_equal(\"CREDIT\", \"GOLD\")", "texts_equal(\"CREDIT\", \"GOLD\")",
          "delete_record()"}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.what);
        AssessBbs bbs;
        bbs.open_ledger();
        if (c.entry)
            bbs.seed_entry(*c.entry);
        bbs.judge({.user_id = "ALICE",
                   .class_name = c.class_now,
                   .days_left = c.days_now,
                   .credits = 50});

        reconcile_ledger();

        // The class lookup selects and restores its own database before the ledger is selected, so
        // the two selections follow each other and do not nest.
        std::vector<std::string> expected = {
            "select_database(" + bbs.class_handle() + ")",
            "read_record(0, 5, \"" + std::string(c.class_now) + "\")",
            "restore_database()",
            "select_database(" + bbs.ledger_handle() + ")",
            "read_record(0, 5, \"ALICE\")",
        };
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        // The restore comes last in every case, after any delete_record, which must still find the
        // ledger current.
        expected.push_back("restore_database()");
        EXPECT_EQ(bbs.recorder().calls(), expected);
        // Looking for a missing entry must not create one; that is left to record_warning.
        if (!c.entry) {
            EXPECT_EQ(bbs.stored_entry("ALICE"), std::nullopt);
        }
    }
}

TEST(LedgerTest, ReconcileComparesADamagedEntryWithinItsClassField) {
    AssessBbs bbs;
    bbs.open_ledger();
    // A class name that fills its field with no terminator, then days and credits with no zero
    // byte.
    RecordBytes damaged = encode_ledger_entry({"ALICE", "", 0x0101, 0x01010101});
    // Sixteen letters fill the field, and the comparison must see the first 15 only, as if the
    // last byte were the terminator. A read that went on past the field would take in the days and
    // credits, 0x01 bytes throughout.
    memcpy(damaged.data() + ledger_layout::class_name.offset, "ABCDEFGHIJKLMNOP", 16);
    bbs.seed_raw_entry(damaged);
    // The class is the entry's first 15 letters, and 5 days and 50 credits lie below the entry's
    // 257 and 16843009, so nothing but a misread class name could remove the entry.
    bbs.judge({.user_id = "ALICE", .class_name = "ABCDEFGHIJKLMNO", .days_left = 5, .credits = 50});

    reconcile_ledger();

    EXPECT_EQ(bbs.recorder().calls_of({"texts_equal", "delete_record"}),
              (std::vector<std::string>{"texts_equal(\"ABCDEFGHIJKLMNO\", \"ABCDEFGHIJKLMNO\")",
                                        "texts_equal(\"ABCDEFGHIJKLMNO\", \"ABCDEFGHIJKLMNO\")"}));
    EXPECT_EQ(bbs.stored_entry_bytes("ALICE"), damaged);
}

TEST(LedgerTest, ReconcileComparesADamagedAccountWithinItsClassField) {
    AssessBbs bbs;
    bbs.open_ledger();
    // The stored days and credits are the highest their types can hold, so whatever balance the
    // filler bytes below give the account, it cannot count as a rise.
    const LedgerEntry entry{"ALICE", "ABCDEFGHIJKLMNO", 65535, 0x7FFFFFFF};
    bbs.seed_entry(entry);
    // Gives the snapshot a valid user-id, by which the entry is found, before its class name and
    // the bytes after it are overwritten.
    bbs.judge({.user_id = "ALICE"});
    // A class name that fills its field with no terminator, and no zero byte from there to the
    // end of the record.
    memcpy(account_snapshot + account_layout::class_name.offset, "ABCDEFGHIJKLMNOP", 16);
    // A comparison that ran past the class field would meet bytes of 1 up to the end of the
    // snapshot and find the names different.
    memset(account_snapshot + account_layout::class_name.end(), 1,
           sizeof account_snapshot - account_layout::class_name.end());

    // The recorder would show each text whole; here the runtime alone reads what it is given.
    bind_module_host(&bbs.runtime());
    reconcile_ledger();
    bind_module_host(&bbs.recorder());

    // The same class within the field, and neither days nor credits above the stored ones.
    EXPECT_EQ(bbs.stored_entry_bytes("ALICE"), encode_ledger_entry(entry));
}

TEST(LedgerTest, RecordWarningForAUserWithAnEntrySendsNothingAndWritesNothing) {
    AssessBbs bbs;
    bbs.open_ledger();
    bbs.add_account({.user_id = "ALICE", .class_name = "GOLD", .days_left = 3});
    const LedgerEntry entry{"ALICE", "GOLD", 5, 50};
    bbs.seed_entry(entry);
    // The balance has fallen since the warning, from 5 days to 3 and from 50 credits to 20, and
    // even so the user is not warned twice.
    bbs.judge({.user_id = "ALICE", .class_name = "GOLD", .days_left = 3, .credits = 20});

    record_warning();

    // The whole list of calls is compared, so any call for a letter or an insert between the read
    // and the restore would fail the test.
    EXPECT_EQ(bbs.recorder().calls(),
              (std::vector<std::string>{"select_database(" + bbs.ledger_handle() + ")",
                                        "read_record(0, 5, \"ALICE\")", "restore_database()"}));
    EXPECT_EQ(bbs.stored_entry_bytes("ALICE"), encode_ledger_entry(entry));
}

// The position of the first call whose operation is name, or calls.size().
size_t first_call(const std::vector<std::string>& calls, const std::string& name) {
    auto found = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        // The bracket is part of the match, so an operation whose name merely begins with name is
        // not taken for it.
        return call.starts_with(name + "(");
    });
    return static_cast<size_t>(found - calls.begin());
}

TEST(LedgerTest, RecordWarningForAUserWithoutEntrySendsTheLetterThenStoresTheEntry) {
    // The longest user-id and class name fit the entry whole.
    const std::string user = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012";
    const std::string class_name = "PLATINUMPREMIUM";
    ASSERT_EQ(user.size(), 29u);
    ASSERT_EQ(class_name.size(), 15u);
    AssessBbs bbs;
    bbs.open_ledger();
    const AccountFields alice = {.user_id = user,
                                 .real_name = "Alice Able",
                                 .class_name = class_name,
                                 .days_left = 4,
                                 .credits = -7};
    bbs.add_account(alice);
    bbs.judge(alice);

    record_warning();

    const std::vector<std::string>& calls = bbs.recorder().calls();
    // Guards the fixed positions below: two calls at the front and two at the back. How many calls
    // the letter makes between them is left open.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "select_database(" + bbs.ledger_handle() + ")");
    EXPECT_EQ(calls[1], "read_record(0, 5, \"" + user + "\")");
    EXPECT_EQ(calls[calls.size() - 2], "insert_record(\"" + user + "\")");
    EXPECT_EQ(calls.back(), "restore_database()");
    // The letter goes out while the ledger is current, before the entry is written.
    EXPECT_EQ(bbs.recorder().calls_of({"select_database", "restore_database", "insert_record"}),
              (std::vector<std::string>{"select_database(" + bbs.ledger_handle() + ")",
                                        "insert_record(\"" + user + "\")", "restore_database()"}));
    // The insert stands at calls.size() - 2. If no letter was sent, first_call gives calls.size(),
    // which is not below that, so a missing letter fails here too.
    EXPECT_LT(first_call(calls, "mail_submit"), calls.size() - 2);
    // The new entry holds the balance of the snapshot, 4 days and -7 credits, against which later
    // nights measure a rise.
    EXPECT_EQ(bbs.stored_entry(user), (LedgerEntry{user, class_name, 4, -7}));
}

TEST(LedgerTest, AnEntryForgottenForRisenDaysIsRenewedInTheSameNight) {
    AssessBbs bbs;
    bbs.open_ledger();
    // 101 days are above the stored 100 and the threshold of 7, so the entry is forgotten; 50
    // credits are still under 100, so the credit rule calls for a warning in the same night.
    const AccountFields alice = {
        .user_id = "ALICE", .class_name = "GOLD", .days_left = 101, .credits = 50};
    bbs.add_account(alice);
    bbs.seed_entry({"ALICE", "GOLD", 100, 50});
    bbs.judge(alice);

    // The order is that of a night: forget, judge, warn. With record_warning first, the old entry
    // would still be there and no letter would go out.
    reconcile_ledger();
    EXPECT_EQ(bbs.stored_entry("ALICE"), std::nullopt);
    ASSERT_EQ(credit_rule(), 1);
    record_warning();

    EXPECT_EQ(bbs.recorder().calls_of({"mail_submit"}).size(), 1u);
    // The renewed entry holds 101 days, so the same balance on the next night is no longer a rise
    // and the entry stays.
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "GOLD", 101, 50}));
}

}  // namespace
}  // namespace zantok::testing
