// zantok explain: how each of the two rules stood for a user, the one skipped named with why, and
// the yes/no options told by what they do with their values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/night_bbs.h"

namespace zantok {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::member;
using testing::NightBbs;
using testing::PromptEntries;

// PREMIUM as the night's board has it, BASIC with the credit bit, FOREVER whose days never run
// out, and LIFETIME with both.
const std::vector<ClassFields> classes = {
    {.name = "PREMIUM", .class_days = 30},
    {.name = "BASIC", .class_days = 30, .credit_bit = true},
    {.name = "FOREVER", .class_days = -1},
    {.name = "LIFETIME", .class_days = -1, .credit_bit = true},
};

// A night's board (days 7, credits 500, options 10 and 11 no unless overridden) with these
// accounts in the classes above.
class RulesBoard : public NightBbs {
  public:
    // The overrides reach the base class first, so the board's options are settled before accounts
    // and classes are put into it. With no overrides the board keeps its defaults: credit
    // threshold 500, day threshold 7, options 10 and 11 no.
    explicit RulesBoard(const std::vector<AccountFields>& accounts,
                        const PromptEntries& overrides = {})
        : NightBbs(overrides) {
        // Each short field list goes through member() first, so a case need only name the fields
        // it is about and leaves the rest to defaults.
        std::vector<AccountFields> members;
        for (const AccountFields& fields : accounts) members.push_back(member(fields));
        // Every board gets the same four classes, whichever of them its accounts use. A class name
        // outside the list, such as NOSUCH, therefore stands for a class with no record.
        BbsDirectory::put(classes, members);
    }

    // The date is fixed, so that the answer does not hang on the day the test runs. Only standard
    // output is returned.
    std::string explain(const std::string& user) const {
        return run({"explain", user, "--dir", dir(), "--date", "2026-03-02"}).out;
    }
    // The same question as explain(), for the same date, so the two answers can be held against
    // each other. Output that is not JSON makes parse throw, which fails the test.
    json explain_json(const std::string& user) const {
        return json::parse(
            run({"explain", user, "--dir", dir(), "--date", "2026-03-02", "--json"}).out);
    }
};

// getline drops the line break, and a break at the very end adds no empty line; empty text gives
// an empty list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The verdict's line and the two lines of the rules: what explain says of the rules.
std::vector<std::string> what_explain_says(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    std::vector<std::string> said;
    // front() needs at least one line. On empty output the list stays empty, so the comparison
    // fails with a readable difference instead of undefined behaviour.
    if (!lines.empty())
        said.push_back(lines.front());
    // The two leading spaces and the colon belong to the match: a verdict such as "EDDA: not due:
    // the credit rule was skipped" also speaks of a rule, but must not be taken twice. Lines keep
    // their printed order, so a missing, repeated or swapped rule line makes the comparison fail.
    for (const std::string& line : lines)
        if (line.starts_with("  credit rule:") || line.starts_with("  day rule:"))
            said.push_back(line);
    return said;
}

// An account and what explain must say of it: the verdict first, then the credit rule, then the
// day rule, in the order what_explain_says() collects them.
struct Case {
    AccountFields account;
    std::vector<std::string> says;
};

// The user id picks the account on the board, so ids must differ within one list. A mismatch does
// not stop the loop, and the trace names the user it belongs to.
void expect_each(const RulesBoard& board, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.user_id);
        EXPECT_EQ(what_explain_says(board.explain(c.account.user_id)), c.says);
    }
}

// The board is filled from the same list that holds the expected lines, so no case can ask for an
// account that was not put there.
std::vector<AccountFields> accounts_of(const std::vector<Case>& cases) {
    std::vector<AccountFields> accounts;
    for (const Case& c : cases) accounts.push_back(c.account);
    return accounts;
}

// The cases sit on both sides of each limit: 500 credits hold and 501 do not, 7 days hold and 8 do
// not, and 0 or less never holds. Cases that name no class count on a default without the credit
// bit whose days run out; otherwise their lines would read "skipped".
TEST(ExplainRules, EachRuleHoldingSkippedOrNotMetIsNamedWithWhy) {
    const std::vector<Case> cases = {
        {{.user_id = "CREDITS", .days_left = 30, .credits = 500},
         {"CREDITS: warned: this letter would be sent tonight.",
          "  credit rule:    holds: credits 500 are at most the threshold 500",
          "  day rule:       not met: days 30 are above the threshold 7"}},
        {{.user_id = "DAYS", .days_left = 7, .credits = 501},
         {"DAYS: warned: this letter would be sent tonight.",
          "  credit rule:    not met: credits 501 are above the threshold 500",
          "  day rule:       holds: days 7 are at most the threshold 7"}},
        {{.user_id = "BOTH", .days_left = 1, .credits = 1},
         {"BOTH: warned: this letter would be sent tonight.",
          "  credit rule:    holds: credits 1 are at most the threshold 500",
          "  day rule:       holds: days 1 are at most the threshold 7"}},
        // Low credits in a class with the credit bit, option 10 no: the credit rule is skipped.
        {{.user_id = "EDDA", .class_name = "BASIC", .days_left = 30, .credits = 20},
         {"EDDA: not due: the credit rule was skipped, and the day rule is not met.",
          "  credit rule:    skipped: class BASIC has the credit bit, and option 10 is no",
          "  day rule:       not met: days 30 are above the threshold 7"}},
        {{.user_id = "EDDADAYS", .class_name = "BASIC", .days_left = 3, .credits = 20},
         {"EDDADAYS: warned: this letter would be sent tonight.",
          "  credit rule:    skipped: class BASIC has the credit bit, and option 10 is no",
          "  day rule:       holds: days 3 are at most the threshold 7"}},
        // Low days in a class whose days never run out: the day rule is skipped.
        {{.user_id = "FOREVER", .class_name = "FOREVER", .days_left = 3, .credits = 900},
         {"FOREVER: not due: the day rule was skipped, and the credit rule is not met.",
          "  credit rule:    not met: credits 900 are above the threshold 500",
          "  day rule:       skipped: class FOREVER's days never run out (class_days -1)"}},
        {{.user_id = "FORECRED", .class_name = "FOREVER", .days_left = 3, .credits = 20},
         {"FORECRED: warned: this letter would be sent tonight.",
          "  credit rule:    holds: credits 20 are at most the threshold 500",
          "  day rule:       skipped: class FOREVER's days never run out (class_days -1)"}},
        {{.user_id = "LIFER", .class_name = "LIFETIME", .days_left = 3, .credits = 20},
         {"LIFER: not due: both rules were skipped.",
          "  credit rule:    skipped: class LIFETIME has the credit bit, and option 10 is no",
          "  day rule:       skipped: class LIFETIME's days never run out (class_days -1)"}},
        {{.user_id = "CAROL", .days_left = 8, .credits = 900},
         {"CAROL: not due: neither rule holds tonight.",
          "  credit rule:    not met: credits 900 are above the threshold 500",
          "  day rule:       not met: days 8 are above the threshold 7"}},
        {{.user_id = "EMPTY", .days_left = 0, .credits = 0},
         {"EMPTY: not due: neither rule holds tonight.",
          "  credit rule:    not met: credits 0, and the rule warns only above 0",
          "  day rule:       not met: days 0, and the rule warns only above 0"}},
        {{.user_id = "OWING", .days_left = 30, .credits = -5},
         {"OWING: not due: neither rule holds tonight.",
          "  credit rule:    not met: credits -5, and the rule warns only above 0",
          "  day rule:       not met: days 30 are above the threshold 7"}},
        // A class with no record is read as one without the credit bit whose days run out.
        {{.user_id = "STRAY", .class_name = "NOSUCH", .days_left = 3, .credits = 20},
         {"STRAY: warned: this letter would be sent tonight.",
          "  credit rule:    holds: credits 20 are at most the threshold 500",
          "  day rule:       holds: days 3 are at most the threshold 7"}},
        {{.user_id = "KEYED", .days_left = 3, .credits = 20, .keys = "NOWARN"},
         {"KEYED: exempt: the user holds the exemption key among the account's own keys, so the "
          "night skips the account and leaves its ledger entry alone.",
          "  credit rule:    not applied: the exemption key passes the account over before the "
          "rules",
          "  day rule:       not applied: the exemption key passes the account over before the "
          "rules"}},
    };
    // All the accounts share one board, so each answer must come from the user's own account and
    // class with the others present.
    RulesBoard board(accounts_of(cases));
    expect_each(board, cases);
}

// EDDA has the same class, days and credits as in the test before, where the verdict was not due;
// option 10 alone turns it into a warning, as 20 is at most 500.
TEST(ExplainRules, ACreditBitClassIsWarnedOfCreditsWhenOptionTenSaysYes) {
    // LIFER has 900 credits here: with 20 the credit rule would now hold and the verdict would be
    // a warning. The case shows that option 10 lifts only the credit rule's skip, while the day
    // rule is still skipped for its class.
    const std::vector<Case> cases = {
        {{.user_id = "EDDA", .class_name = "BASIC", .days_left = 30, .credits = 20},
         {"EDDA: warned: this letter would be sent tonight.",
          "  credit rule:    holds: credits 20 are at most the threshold 500",
          "  day rule:       not met: days 30 are above the threshold 7"}},
        {{.user_id = "LIFER", .class_name = "LIFETIME", .days_left = 3, .credits = 900},
         {"LIFER: not due: the day rule was skipped, and the credit rule is not met.",
          "  credit rule:    not met: credits 900 are above the threshold 500",
          "  day rule:       skipped: class LIFETIME's days never run out (class_days -1)"}},
    };
    // An override pairs an option's number with its value as text.
    RulesBoard board(accounts_of(cases), {{10, "true"}});
    expect_each(board, cases);
}

// A threshold of 0 turns its rule off for every class, and is told before the class's own reason.
TEST(ExplainRules, ARuleTurnedOffByItsThresholdIsSkippedForEveryClass) {
    // By the default thresholds LOW would meet both rules (3 days against 7, 20 credits against
    // 500), so only the zeros can explain the skips. LIFER's class has a reason of its own for
    // each rule, which shows that the threshold's reason wins.
    const std::vector<Case> cases = {
        {{.user_id = "LOW", .days_left = 3, .credits = 20},
         {"LOW: not due: both rules were skipped.",
          "  credit rule:    skipped: option 5 is 0, which turns the credit rule off",
          "  day rule:       skipped: option 8 is 0, which turns the day rule off"}},
        {{.user_id = "LIFER", .class_name = "LIFETIME", .days_left = 3, .credits = 20},
         {"LIFER: not due: both rules were skipped.",
          "  credit rule:    skipped: option 5 is 0, which turns the credit rule off",
          "  day rule:       skipped: option 8 is 0, which turns the day rule off"}},
    };
    RulesBoard board(accounts_of(cases), {{5, "0"}, {8, "0"}});
    expect_each(board, cases);
}

// EDDA's case again, with one rule skipped and one not met, so that both outcomes are seen in one
// answer.
TEST(ExplainRules, TheRulesAreInTheJsonToo) {
    RulesBoard board({{.user_id = "EDDA", .class_name = "BASIC", .days_left = 30, .credits = 20}});
    const json edda = board.explain_json("EDDA");
    EXPECT_EQ(edda["verdict"], "not_due");
    // The whole object is compared, so an extra or missing key fails as well. The outcome is a
    // fixed word, and the reason has the same wording as the text form. Nested pairs that begin
    // with a string are read by the json constructor as objects.
    EXPECT_EQ(
        edda["rules"],
        json({{"credits",
               {{"outcome", "skipped"},
                {"why", "class BASIC has the credit bit, and option 10 is no"}}},
              {"days", {{"outcome", "not_met"}, {"why", "days 30 are above the threshold 7"}}}}));
}

// Each yes/no option's line says what the option does with the value it has, so that "no" never
// reads as its opposite.
TEST(ExplainRules, EachOptionSaysWhatItDoesWithItsValue) {
    // The settings a board is built with, and the full line expected for each option. Each string
    // ends in a line break, so words added after the expected ones would fail the match.
    struct OptionCase {
        PromptEntries settings;
        const char* option_10;
        const char* option_11;
    };
    // The first case sets nothing and so checks the defaults; the second turns both options on.
    const OptionCase cases[] = {
        {{},
         "  option 10:      no: the credit rule leaves out classes with the credit bit\n",
         "  option 11:      no: one letter, then none while the ledger remembers it\n"},
        {{{10, "true"}, {11, "true"}},
         "  option 10:      yes: the credit rule covers classes with the credit bit too\n",
         "  option 11:      yes: a letter every night while a rule holds (no ledger entry)\n"},
    };
    for (const OptionCase& c : cases) {
        // The option 10 text differs between the two cases, so it is enough to tell which one
        // failed.
        SCOPED_TRACE(c.option_10);
        // Options are given when a board is built, so each case needs its own. CAROL is clear of
        // both rules (30 days, 900 credits), which shows that the option lines appear even when no
        // letter is due.
        RulesBoard board({{.user_id = "CAROL", .days_left = 30, .credits = 900}}, c.settings);
        const std::string text = board.explain("CAROL");
        EXPECT_THAT(text, HasSubstr(c.option_10));
        EXPECT_THAT(text, HasSubstr(c.option_11));
    }
}

}  // namespace
}  // namespace zantok
