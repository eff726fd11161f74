// The class lookup: the credit bit and class_days_unlimited from the snapshot's class record.
#include "assess/class_record.h"

#include <gtest/gtest.h>

#include "tests/assess/assess_bbs.h"

namespace zantok::testing {
namespace {

// Each test puts an account into the snapshot, calls load_class_record and checks its two results:
// the credit bit it returns and the global class_days_unlimited it sets. Because that global
// outlives a call, the tests give it the wrong value first. The last test checks that the lookup
// restores the database that was current.
struct ClassCase {
    const char* name;
    int16_t class_days;
    uint8_t flags;
    int16_t credit_bit;
    int16_t unlimited;
};

// Only a class_days of exactly -1 counts as unlimited. For the flags, 0x10 alone sets the credit
// bit, and 0xEF, every bit but that one, does not.
const ClassCase class_cases[] = {
    {"DAYSMINUS1", -1, 0x00, 0, 1},     {"DAYSZERO", 0, 0x00, 0, 0},
    {"DAYSONE", 1, 0x00, 0, 0},         {"DAYSMINUS2", -2, 0x00, 0, 0},
    {"DAYS255", 0x00FF, 0x00, 0, 0},     // only the low byte all ones
    {"DAYSMINUS256", -256, 0x00, 0, 0},  // only the high byte all ones
    {"FLAGS10", 30, 0x10, 1, 0},        {"FLAGSFF", 30, 0xFF, 1, 0},
    {"FLAGSEF", 30, 0xEF, 0, 0},        {"FLAGS00", 30, 0x00, 0, 0},
    {"BOTH", -1, 0xFF, 1, 1},
};

std::vector<RecordBytes> raw_class_cases() {
    std::vector<RecordBytes> records;
    for (const ClassCase& c : class_cases)
        records.push_back(raw_class(c.name, c.class_days, c.flags));
    return records;
}

TEST(ClassRecordTest, PropertiesComeFromClassDaysAndTheCreditBit) {
    // The empty class list leaves out the usual classes, so the records come from the table alone.
    AssessBbs bbs({}, {}, raw_class_cases());
    for (const ClassCase& c : class_cases) {
        SCOPED_TRACE(c.name);
        bbs.judge({.user_id = "ALICE", .class_name = c.name});
        // The opposite of the expected value beforehand shows that every lookup writes it.
        class_days_unlimited = static_cast<int16_t>(1 - c.unlimited);
        EXPECT_EQ(load_class_record(), c.credit_bit);
        EXPECT_EQ(class_days_unlimited, c.unlimited);
    }
}

TEST(ClassRecordTest, AClassWithoutRecordHasNoCreditBitAndDaysThatRunOut) {
    AssessBbs bbs({}, {}, raw_class_cases());
    for (const char* missing : {"NOSUCHCLASS", ""}) {
        SCOPED_TRACE(missing);
        bbs.judge({.user_id = "ALICE", .class_name = "BOTH"});
        // Both results are brought to 1 first, so the zeros below cannot be left over from an
        // earlier state.
        ASSERT_EQ(load_class_record(), 1);
        ASSERT_EQ(class_days_unlimited, 1);
        bbs.judge({.user_id = "ALICE", .class_name = missing});
        EXPECT_EQ(load_class_record(), 0);
        EXPECT_EQ(class_days_unlimited, 0);
    }
}

TEST(ClassRecordTest, ReadsByTheSnapshotClassAndLeavesTheCurrentDatabaseAsItWas) {
    AssessBbs bbs;
    bbs.add_account({.user_id = "ZED", .class_name = "GOLD"});
    bbs.runtime().select_database(bbs.runtime().variables().account_database);
    bbs.judge({.user_id = "ALICE", .class_name = "CREDIT"});

    EXPECT_EQ(load_class_record(), 1);

    EXPECT_EQ(bbs.recorder().calls(),
              (std::vector<std::string>{"select_database(" + bbs.class_handle() + ")",
                                        "read_record(0, 5, \"CREDIT\")", "restore_database()"}));
    // ZED is the first key of the account database; had the class database stayed current, a class
    // name would come back.
    EXPECT_EQ(bbs.first_key_of_current_database(), "ZED");
    bbs.runtime().restore_database();
}

}  // namespace
}  // namespace zantok::testing
