// zantok explain: the inputs the night looks at and the module's own verdict for one user.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/night_bbs.h"

namespace zantok {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::ledger_json;
using testing::NightBbs;
using ::testing::Not;
using testing::premium_text;

// DAVE was warned on an earlier night and is still low; ALICE is low for the first time; BOB
// holds the exemption key; CAROL is well clear of both rules; ERIN renewed since her letter.
class ExplainCommand : public ::testing::Test {
  protected:
    // The night runs between the two puts, so only DAVE and ERIN can have ledger entries from it,
    // and those entries hold the first put's numbers: 5 days and 200 credits, 2 days and 50
    // credits. If ALICE were put in before that night, she could no longer stand for a first
    // letter.
    void SetUp() override {
        bbs_.put({{.user_id = "DAVE", .days_left = 5, .credits = 200},
                  {.user_id = "ERIN", .days_left = 2, .credits = 50}});
        bbs_.night("2026-03-01");
        // DAVE sinks a little further, from 5 days to 4 and from 200 credits to 180, so his entry
        // still holds a letter back. ALICE, BOB and CAROL arrive after the earlier night and start
        // with no entry.
        bbs_.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
                  {.user_id = "BOB", .days_left = 2, .credits = 10, .keys = "NOWARN"},
                  {.user_id = "CAROL", .days_left = 30, .credits = 900},
                  {.user_id = "DAVE", .days_left = 4, .credits = 180},
                  {.user_id = "ERIN", .days_left = 30, .credits = 40}});
    }

    // The date is the day after SetUp's night. Output that is not JSON makes parse throw, which
    // fails the calling test at that point.
    json explain(const std::string& user) const {
        return json::parse(
            bbs_.run({"explain", user, "--dir", bbs_.dir(), "--date", "2026-03-02", "--json"}).out);
    }

    NightBbs bbs_;
};

TEST_F(ExplainCommand, EachUsersVerdictIsTheModulesOwnAndTheBbsIsLeftAsItWas) {
    // ledger_entry is one object or null, while ledger_removed and ledger_added are lists, empty
    // when the night would change nothing.
    struct Case {
        const char* user;
        const char* verdict;
        json ledger_entry;
        json ledger_removed;
        json ledger_added;
    };
    // The empty array has to be explicit: a default json is null, and null does not equal [].
    const json none = json::array();
    // DAVE's expected entry keeps 5 days and 200 credits though his account now says 4 and 180,
    // because holding a letter back leaves the entry as it was. ALICE's new entry takes her
    // present numbers.
    const Case cases[] = {
        {"ALICE", "letter", nullptr, none, json::array({ledger_json("ALICE", "PREMIUM", 5, 200)})},
        {"BOB", "exempt", nullptr, none, none},
        {"CAROL", "not_due", nullptr, none, none},
        {"DAVE", "held_back", ledger_json("DAVE", "PREMIUM", 5, 200), none, none},
        // ERIN's days rose above the threshold and her stored 2: the entry goes, but her credits
        // are still low, so the same night writes to her again.
        {"ERIN", "letter", ledger_json("ERIN", "PREMIUM", 2, 50),
         json::array({ledger_json("ERIN", "PREMIUM", 2, 50)}),
         json::array({ledger_json("ERIN", "PREMIUM", 30, 40)})},
    };
    // Taken after SetUp's own writes, so that the comparison after the loop covers just the
    // explain calls.
    auto before = bbs_.snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        json result = explain(c.user);
        EXPECT_EQ(result["user_id"], c.user);
        EXPECT_EQ(result["verdict"], c.verdict);
        EXPECT_EQ(result["ledger_entry"], c.ledger_entry);
        EXPECT_EQ(result["ledger_removed"], c.ledger_removed);
        EXPECT_EQ(result["ledger_added"], c.ledger_added);
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(result["letter"].is_null(), std::string(c.verdict) != "letter");
    }
    EXPECT_EQ(bbs_.snapshot(), before);
}

TEST_F(ExplainCommand, ShowsTheInputsTheNightLooksAt) {
    json bob = explain("bob");  // user-ids are found whatever their letter case
    EXPECT_EQ(bob["user_id"], "BOB");
    // Whole objects are compared, so an extra or missing field fails as surely as a wrong value.
    EXPECT_EQ(bob["account"], json({{"class", "PREMIUM"}, {"days_left", 2}, {"credits", 10}}));
    EXPECT_EQ(bob["class"], json({{"name", "PREMIUM"}, {"class_days", 30}, {"credit_bit", false}}));
    // BOB's 2 days are under 7 and his 10 credits under 500, so it is the key, not his numbers,
    // that exempts him.
    EXPECT_EQ(bob["day_threshold"], 7);
    EXPECT_EQ(bob["credit_threshold"], 500);
    EXPECT_EQ(bob["warn_credit_bit_classes"], false);
    EXPECT_EQ(bob["warn_every_night"], false);
    EXPECT_EQ(bob["exempt_key"], "NOWARN");
    EXPECT_EQ(bob["holds_exempt_key"], true);
    EXPECT_EQ(explain("ALICE")["holds_exempt_key"], false);
}

TEST_F(ExplainCommand, ADueUserSeesTheLetterInFull) {
    json alice = explain("ALICE");
    ASSERT_TRUE(alice["letter"].is_object());
    EXPECT_EQ(alice["letter"]["to"], "ALICE");
    // The body is matched from its leading line break to its last one, and the plain output below
    // must contain the same run of characters.
    EXPECT_EQ(alice["letter"]["body"], "\n" + premium_text + "CREDITS19\nDAYS18\nCLOSING20\n");

    std::string text = bbs_.run({"explain", "ALICE", "--dir", bbs_.dir()}).out;
    EXPECT_THAT(text, HasSubstr("ALICE: warned: this letter would be sent tonight.\n"));
    EXPECT_THAT(text, HasSubstr("class PREMIUM, 5 days left, 200 credits"));
    EXPECT_THAT(text, HasSubstr("ledger entry:   none\n"));
    EXPECT_THAT(text, HasSubstr("To:    ALICE\n"));
    EXPECT_THAT(text, HasSubstr("\n" + premium_text + "CREDITS19\nDAYS18\nCLOSING20\n"));
}

TEST_F(ExplainCommand, TheTextNamesWhyNoLetterGoes) {
    struct Case {
        const char* user;
        const char* says;
    };
    // These are matched as substrings: CAROL's reaches the line break and so fixes the end of her
    // line, while BOB's and DAVE's stop partway through the message.
    const Case cases[] = {
        {"BOB", "BOB: exempt: the user holds the exemption key"},
        {"CAROL", "CAROL: not due: neither rule holds tonight.\n"},
        {"DAVE", "DAVE: held back: a rule holds, but the ledger entry of an earlier letter"},
    };
    for (const Case& c : cases) {
        std::string text = bbs_.run({"explain", c.user, "--dir", bbs_.dir()}).out;
        EXPECT_THAT(text, HasSubstr(c.says));
        // CLOSING20 ends the letter body in the test above, so finding it here would mean a letter
        // was printed.
        EXPECT_THAT(text, Not(HasSubstr("CLOSING20"))) << c.user;
    }
    EXPECT_THAT(bbs_.run({"explain", "DAVE", "--dir", bbs_.dir()}).out,
                HasSubstr("ledger entry:   DAVE  PREMIUM  5 days  200 credits\n"));
}

// The column where the value of each line of the inputs starts, one per line, in order.
std::vector<size_t> input_value_columns(const std::string& text) {
    // Without the heading the result stays empty, which the caller's size check turns into a
    // failure.
    std::vector<size_t> columns;
    size_t line = text.find("Inputs:\n");
    if (line == std::string::npos)
        return columns;
    line += std::string("Inputs:\n").size();
    // The inputs end at the first line not indented by two spaces. At the end of the text the
    // comparison sees an empty string, which also stops the loop.
    while (text.compare(line, 2, "  ") == 0) {
        const size_t end = text.find('\n', line);
        // The first colon ends the label. For a line "  ab:   x" the colon is at 4 and the value
        // at 8, counted from the start of the line.
        const size_t colon = text.find(':', line);
        columns.push_back(text.find_first_not_of(' ', colon + 1) - line);
        line = end + 1;
    }
    return columns;
}

// The labels of the inputs are ASCII, and so are these class names, so bytes are columns here.
TEST(ExplainInputs, EachValueStartsInTheSameColumnWhateverTheClassIsCalled) {
    NightBbs bbs;
    // The qualified call picks the base class's put, which takes classes as well as accounts. The
    // class names run to 3, 15, 7 and 11 letters, and STRAY's class has no record at all.
    bbs.BbsDirectory::put({{.name = "VIP", .class_days = 30},
                           {.name = "WEEKENDWARRIORS", .class_days = -1, .credit_bit = true}},
                          {{.user_id = "SHORT", .class_name = "VIP", .days_left = 5},
                           {.user_id = "LONGEST", .class_name = "WEEKENDWARRIORS", .days_left = 5},
                           {.user_id = "SEVEN", .class_name = "PREMIUM", .days_left = 5},
                           {.user_id = "STRAY", .class_name = "NOSUCHCLASS", .days_left = 5}});
    for (const char* user : {"SHORT", "LONGEST", "SEVEN", "STRAY"}) {
        SCOPED_TRACE(user);
        std::vector<size_t> columns =
            input_value_columns(bbs.run({"explain", user, "--dir", bbs.dir()}).out);
        // This must stop the test on a mismatch, since front() on an empty vector is undefined.
        // STRAY must show seven lines too, although his class is missing.
        ASSERT_EQ(columns.size(), 7u);
        for (size_t column : columns) EXPECT_EQ(column, columns.front());
    }
    EXPECT_THAT(bbs.run({"explain", "LONGEST", "--dir", bbs.dir()}).out,
                HasSubstr("WEEKENDWARRIORS, class_days -1 (days never run out), credit bit yes\n"));
    EXPECT_THAT(bbs.run({"explain", "STRAY", "--dir", bbs.dir()}).out,
                HasSubstr("NOSUCHCLASS, not in bbsclas.dat\n"));
}

TEST_F(ExplainCommand, AnUnknownUserIsAClearError) {
    auto before = bbs_.snapshot();
    testing::CommandResult result = testing::run_zantok({"explain", "ZELDA", "--dir", bbs_.dir()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("zantok: no user ZELDA in "));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(bbs_.snapshot(), before);
}

}  // namespace
}  // namespace zantok
