// The credit rule and the day rule over thresholds, widths, class exemptions and class reads.
#include "assess/rules.h"

#include <gtest/gtest.h>

#include <climits>

#include "assess/class_record.h"
#include "tests/assess/assess_bbs.h"

namespace zantok::testing {
namespace {

// Runs credit_rule() and day_rule() against a small BBS and checks their 1 or 0 answers. Neither
// rule takes arguments, so AssessBbs first fixes the options, then judge() puts up the account,
// and only then can a rule be called. The table covers the bounds of both rules; the two later
// tests check which database calls a rule makes and that class data from an earlier judgement does
// not leak into the next.
struct RuleCase {
    const char* what;
    // Text, as it is handed over as an option value; "0" switches the rule off, so even 1 credit
    // then expects 0.
    const char* credit_threshold;  // option 5
    const char* day_threshold;     // option 8
    const char* option10;          // warn_credit_bit_classes
    const char* class_name;
    int32_t credits;
    // Unsigned, so 32768 and 65535 stay large counts and fall outside a threshold of 7.
    uint16_t days;
    // 1 for credits from 1 up to and including the threshold: with "100", 1 and 100 give 1, while
    // 0, -5 and 101 give 0. A CREDIT account gets 1 only when option10 is "true".
    int16_t credit_expected;
    // 1 for days from 1 up to and including the threshold, unless the class days are -1: 7 days
    // against "7" give 1 for GOLD but 0 for FOREVER.
    int16_t day_expected;
};

// Credit rows keep the days above 7 and day rows the credits above 100, so each row shows both.
const RuleCase rule_cases[] = {
    {"credits at the threshold", "100", "7", "false", "GOLD", 100, 30, 1, 0},
    {"one credit over the threshold", "100", "7", "false", "GOLD", 101, 30, 0, 0},
    {"one credit", "100", "7", "false", "GOLD", 1, 30, 1, 0},
    {"no credits", "100", "7", "false", "GOLD", 0, 30, 0, 0},
    {"negative credits", "100", "7", "false", "GOLD", -5, 30, 0, 0},
    {"the lowest credits", "100", "7", "false", "GOLD", INT32_MIN, 30, 0, 0},
    {"the highest credits", "100", "7", "false", "GOLD", INT32_MAX, 30, 0, 0},
    {"credit rule off, one credit", "0", "7", "false", "GOLD", 1, 30, 0, 0},
    {"credit rule off, no credits", "0", "7", "false", "GOLD", 0, 30, 0, 0},
    {"credit rule off, negative credits", "0", "7", "false", "GOLD", -5, 30, 0, 0},
    {"largest credit threshold, credits at it", "20000000", "7", "false", "GOLD", 20000000, 30, 1,
     0},
    {"largest credit threshold, one over", "20000000", "7", "false", "GOLD", 20000001, 30, 0, 0},
    {"credit bit class, option 10 no", "100", "7", "false", "CREDIT", 1, 30, 0, 0},
    {"credit bit class, option 10 yes", "100", "7", "true", "CREDIT", 1, 30, 1, 0},
    {"credit bit leaves the day rule alone", "100", "7", "false", "CREDIT", 500, 5, 0, 1},
    {"days at the threshold", "100", "7", "false", "GOLD", 500, 7, 0, 1},
    {"one day over the threshold", "100", "7", "false", "GOLD", 500, 8, 0, 0},
    {"one day", "100", "7", "false", "GOLD", 500, 1, 0, 1},
    {"no days", "100", "7", "false", "GOLD", 500, 0, 0, 0},
    {"days 65535 are many, not -1", "100", "7", "false", "GOLD", 500, 65535, 0, 0},
    {"days with the top bit set", "100", "7", "false", "GOLD", 500, 32768, 0, 0},
    {"day rule off, one day", "100", "0", "false", "GOLD", 500, 1, 0, 0},
    {"day rule off, no days", "100", "0", "false", "GOLD", 500, 0, 0, 0},
    {"day rule off, days 65535", "100", "0", "false", "GOLD", 500, 65535, 0, 0},
    {"largest day threshold, days at it", "100", "1000", "false", "GOLD", 500, 1000, 0, 1},
    {"largest day threshold, one over", "100", "1000", "false", "GOLD", 500, 1001, 0, 0},
    {"class days -1, one day", "100", "7", "false", "FOREVER", 500, 1, 0, 0},
    {"class days -1, days at the threshold", "100", "7", "false", "FOREVER", 500, 7, 0, 0},
    {"class days -1 leaves the credit rule alone", "100", "7", "false", "FOREVER", 50, 1, 1, 0},
    {"credits and days both low", "100", "7", "false", "GOLD", 50, 5, 1, 1},
    {"a class without record is judged like GOLD", "100", "7", "false", "NOSUCH", 50, 5, 1, 1},
};

TEST(RulesTest, EachRuleHoldsExactlyWithinItsBounds) {
    for (const RuleCase& c : rule_cases) {
        SCOPED_TRACE(c.what);
        // Options are set at construction, so each row needs a BBS of its own.
        AssessBbs bbs({{5, c.credit_threshold}, {8, c.day_threshold}, {10, c.option10}});
        bbs.judge({.user_id = "ALICE",
                   .class_name = c.class_name,
                   .days_left = c.days,
                   .credits = c.credits});
        EXPECT_EQ(credit_rule(), c.credit_expected);
        EXPECT_EQ(day_rule(), c.day_expected);
    }
}

TEST(RulesTest, EachCallReadsTheClassRecordEvenWithItsRuleSwitchedOff) {
    struct Thresholds {
        const char* credits;
        const char* days;
    };
    for (Thresholds thresholds : {Thresholds{"0", "0"}, Thresholds{"100", "7"}}) {
        // The first operand must be a std::string, since two plain character pointers cannot be
        // added.
        SCOPED_TRACE(std::string(thresholds.credits) + " credits, " + thresholds.days + " days");
        AssessBbs bbs({{5, thresholds.credits}, {8, thresholds.days}});
        // 500 days and 500 credits lie above both thresholds, so neither rule holds in either pass
        // and the reads cannot depend on a rule's result.
        bbs.judge({.user_id = "ALICE", .class_name = "GOLD", .days_left = 500, .credits = 500});
        credit_rule();
        day_rule();
        // One lookup selects the class database, reads by class name and restores the previous
        // selection, in that order.
        std::vector<std::string> one_lookup = {"select_database(" + bbs.class_handle() + ")",
                                               "read_record(0, 5, \"GOLD\")", "restore_database()"};
        std::vector<std::string> expected = one_lookup;
        // Twice, once per rule: a record shared between the two calls would leave three entries
        // instead of six.
        expected.insert(expected.end(), one_lookup.begin(), one_lookup.end());
        EXPECT_EQ(bbs.recorder().calls(), expected);
    }
}

TEST(RulesTest, TheDayRuleJudgesTheClassItReadsItself) {
    AssessBbs bbs;
    bbs.judge({.user_id = "ALICE", .class_name = "FOREVER", .days_left = 5, .credits = 500});
    EXPECT_EQ(day_rule(), 0);
    // Only the class differs from the judgement before, so the change from 0 to 1 comes from the
    // class record alone.
    bbs.judge({.user_id = "ALICE", .class_name = "GOLD", .days_left = 5, .credits = 500});
    EXPECT_EQ(day_rule(), 1);
    // After a credit rule on GOLD the flag says "runs out"; the day rule on FOREVER reads again.
    EXPECT_EQ(credit_rule(), 0);
    bbs.judge({.user_id = "ALICE", .class_name = "FOREVER", .days_left = 5, .credits = 500});
    EXPECT_EQ(day_rule(), 0);
    // The flag now describes FOREVER, which shows that day_rule() itself refreshed it.
    EXPECT_EQ(class_days_unlimited, 1);
}

}  // namespace
}  // namespace zantok::testing
