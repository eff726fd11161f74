// zantok due, explain and nightly --dry-run over one board: who is due tonight and by which rule,
// held back or exempt by whose key, told alike by the three verbs, from the module's own run; the
// letters the preview shows stay the board's whatever its options 13 and 14 say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/night_bbs.h"
#include "tests/support/terminal_runner.h"

namespace zantok::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The night after the one SetUp runs, so that HANK's warning is already on the ledger. Passing a
// fixed date keeps the results independent of the day the tests run.
const std::string tonight = "2026-03-02";

// Thresholds: 500 credits and 7 days (NightBbs). CARL is low in credits only, DORA in days only,
// BETH in both; HANK was warned last night and is still low; OWEN holds the exemption key
// himself, CLEO through her class STAFF; GINA is clear of both rules. Exactly at a threshold
// counts as low, one above as clear: EDGE1 is at both, EDGE2 one above both.
class DueBoard : public ::testing::Test {
  protected:
    // The order matters. The class is there before CLEO joins it, and HANK is alone on the board
    // when the first night runs, so he is the only one with a ledger entry. Accounts added before
    // that night and low at the time would be warned by it too, and would then show as held back
    // instead of due.
    void SetUp() override {
        // The cast selects the put of BbsDirectory, which takes classes as its first list; the put
        // called on bbs_ itself below is given accounts.
        static_cast<const BbsDirectory&>(bbs_).put(
            {{.name = "STAFF", .class_days = 30, .keys = "OPS NOWARN"}}, {});
        // Both values are under their thresholds (5 of 7 days, 200 of 500 credits), so the first
        // night warns him and records exactly these numbers.
        bbs_.put({{.user_id = "HANK", .days_left = 5, .credits = 200}});
        bbs_.night("2026-03-01");
        // HANK is put a second time with lower values. The ledger keeps 5 days and 200 credits
        // while the account now says 4 and 180, so a test can tell which of the two a verb
        // reports. Accounts that name no class are listed under PREMIUM.
        bbs_.put({{.user_id = "CARL", .days_left = 30, .credits = 200},
                  {.user_id = "DORA", .days_left = 3, .credits = 900},
                  {.user_id = "BETH", .days_left = 5, .credits = 100},
                  {.user_id = "HANK", .days_left = 4, .credits = 180},
                  {.user_id = "OWEN", .days_left = 2, .credits = 10, .keys = "NOWARN"},
                  {.user_id = "CLEO", .class_name = "STAFF", .days_left = 2, .credits = 10},
                  {.user_id = "GINA", .days_left = 40, .credits = 2000},
                  {.user_id = "EDGE1", .days_left = 7, .credits = 500},
                  {.user_id = "EDGE2", .days_left = 8, .credits = 501}});
    }

    // Takes the arguments by value so that it can append the board's directory and the fixed
    // clock. Callers give only the verb, its operands and the options under test.
    CommandResult run(std::vector<std::string> args) const {
        args.insert(args.end(), {"--dir", bbs_.dir(), "--date", tonight, "--time", "02:00:00"});
        return bbs_.run(args);
    }
    // Output that is empty or not JSON makes json::parse throw, which fails the test, so a refused
    // command cannot pass for an empty result.
    json run_json(std::vector<std::string> args) const {
        args.push_back("--json");
        return json::parse(run(args).out);
    }

    // GoogleTest builds a new fixture for each test, so accounts changed in one test are not seen
    // by the next.
    NightBbs bbs_;
};

// One entry of a reasons array. The list of name and value pairs becomes a JSON object, so
// rule("days", 3, 7) equals {"rule": "days", "value": 3, "threshold": 7} whatever order the keys
// were printed in.
json rule(const char* name, int value, int threshold) {
    return {{"rule", name}, {"value", value}, {"threshold", threshold}};
}

// Each user's reasons as due --json gives them, by user-id.
std::map<std::string, json> reasons_by_user(const json& due) {
    std::map<std::string, json> reasons;
    // Looking up a user who is not listed with [] gives a null, which equals none of the expected
    // arrays, so a missing user fails the comparison; at() throws instead.
    for (const json& user : due) reasons[user["user_id"]] = user["reasons"];
    return reasons;
}

// Four of the nine users are listed, sorted by user-id. A user low in both has credits named
// before days, as BETH shows. EDGE1, at 500 and 7 exactly, is in, and EDGE2, at 501 and 8, is not;
// HANK, OWEN and CLEO are left out without a word unless --all is given.
TEST_F(DueBoard, ListsEachUserDueTonightWithTheRuleThatFired) {
    EXPECT_EQ(run({"due"}).out,
              "user_id  class    reason\n"
              "BETH     PREMIUM  credits 100 (threshold 500), days 5 (threshold 7)\n"
              "CARL     PREMIUM  credits 200 (threshold 500)\n"
              "DORA     PREMIUM  days 3 (threshold 7)\n"
              "EDGE1    PREMIUM  credits 500 (threshold 500), days 7 (threshold 7)\n");

    // The comparison ignores the order of keys within an object but not the order of the array
    // elements, so the order of users and of each user's reasons is checked as well.
    const json due = run_json({"due"});
    EXPECT_EQ(due, json::parse(R"([
        {"user_id": "BETH", "class": "PREMIUM", "status": "letter",
         "reasons": [{"rule": "credits", "value": 100, "threshold": 500},
                     {"rule": "days", "value": 5, "threshold": 7}]},
        {"user_id": "CARL", "class": "PREMIUM", "status": "letter",
         "reasons": [{"rule": "credits", "value": 200, "threshold": 500}]},
        {"user_id": "DORA", "class": "PREMIUM", "status": "letter",
         "reasons": [{"rule": "days", "value": 3, "threshold": 7}]},
        {"user_id": "EDGE1", "class": "PREMIUM", "status": "letter",
         "reasons": [{"rule": "credits", "value": 500, "threshold": 500},
                     {"rule": "days", "value": 7, "threshold": 7}]}])"));
}

// With --all the held back and the exempt join the same sorted list, in text, JSON and CSV. Users
// clear of both rules still do not appear, so GINA and EDGE2 have to be absent.
TEST_F(DueBoard, WithAllAlsoWhoIsHeldBackAndWhoseKeyExemptsWhom) {
    EXPECT_EQ(run({"due", "--all"}).out,
              "user_id  class    reason\n"
              "BETH     PREMIUM  credits 100 (threshold 500), days 5 (threshold 7)\n"
              "CARL     PREMIUM  credits 200 (threshold 500)\n"
              "CLEO     STAFF    exempt: class STAFF grants the key NOWARN\n"
              "DORA     PREMIUM  days 3 (threshold 7)\n"
              "EDGE1    PREMIUM  credits 500 (threshold 500), days 7 (threshold 7)\n"
              "HANK     PREMIUM  held back: warned at 5 days left and 200 credits; credits 180 "
              "(threshold 500), days 4 (threshold 7)\n"
              "OWEN     PREMIUM  exempt: holds the key NOWARN\n");

    const json due = run_json({"due", "--all"});
    std::map<std::string, json> by_user;
    // Indexed by user-id so that the checks below can pick out single users; the order of the list
    // is already covered by the text above.
    for (const json& user : due) by_user[user["user_id"]] = user;
    EXPECT_EQ(by_user["HANK"]["status"], "held_back");
    // The ledger entry holds the numbers HANK was warned at, 5 days and 200 credits, and the
    // reasons hold the present 4 and 180. Swapping the two sources would fail one check or the
    // other.
    EXPECT_EQ(by_user["HANK"]["ledger_entry"], ledger_json("HANK", "PREMIUM", 5, 200));
    EXPECT_EQ(by_user["HANK"]["reasons"],
              json::array({rule("credits", 180, 500), rule("days", 4, 7)}));
    EXPECT_EQ(by_user["OWEN"]["status"], "exempt");
    EXPECT_EQ(by_user["OWEN"]["key_holder"], "own");
    EXPECT_EQ(by_user["OWEN"]["key"], "NOWARN");
    // An exempt user has an empty array here, not a null or a missing field, although OWEN's 2
    // days and 10 credits are both under their thresholds.
    EXPECT_EQ(by_user["OWEN"]["reasons"], json::array());
    EXPECT_EQ(by_user["CLEO"]["key_holder"], "class");
    // For a user who is not exempt, due omits the field altogether, whereas explain gives it as
    // null.
    EXPECT_FALSE(by_user["CARL"].contains("key_holder"));
    EXPECT_FALSE(by_user.contains("GINA"));
    EXPECT_FALSE(by_user.contains("EDGE2"));

    // The CSV has a column for each number in place of the sentence, and leaves blank what does
    // not apply. CARL fills credits and credit_threshold with 200 and 500 but neither days column,
    // since the days rule did not fire for him; his 30 days are not shown. The warned columns are
    // filled for HANK alone, with 5 and 200.
    EXPECT_EQ(run({"due", "--all", "--csv"}).out,
              "user_id,class,status,credits,credit_threshold,days_left,day_threshold,"
              "warned_days_left,warned_credits,key,key_holder\n"
              "BETH,PREMIUM,letter,100,500,5,7,,,,\n"
              "CARL,PREMIUM,letter,200,500,,,,,,\n"
              "CLEO,STAFF,exempt,,,,,,,NOWARN,class\n"
              "DORA,PREMIUM,letter,,,3,7,,,,\n"
              "EDGE1,PREMIUM,letter,500,500,7,7,,,,\n"
              "HANK,PREMIUM,held_back,180,500,4,7,5,200,,\n"
              "OWEN,PREMIUM,exempt,,,,,,,NOWARN,own\n");
    // Without --all, only the letters.
    EXPECT_EQ(run({"due", "--csv"}).out.find("HANK"), std::string::npos);
}

// The reason is the rule the module composed the letter by: swapping each user's days and
// credits across the thresholds swaps the rule that fired, and the letter's texts with it.
TEST_F(DueBoard, TheReasonFollowsTheRuleNotTheField) {
    struct Case {
        AccountFields fields;
        json reasons;
        std::string body;  // after the PREMIUM opening
    };
    // The first two rows are well clear of the thresholds on one side and well under on the other.
    // The last two sit on the edge: 7 days with 501 credits fires days only, and 8 days with 500
    // credits fires credits only, so an off-by-one in either rule changes the reasons.
    const Case cases[] = {
        {{.user_id = "CARL", .days_left = 30, .credits = 200},
         json::array({rule("credits", 200, 500)}),
         "CREDITS19\nCLOSING20\n"},
        {{.user_id = "CARL", .days_left = 3, .credits = 900},
         json::array({rule("days", 3, 7)}),
         "DAYS18\nCLOSING20\n"},
        {{.user_id = "CARL", .days_left = 7, .credits = 501},
         json::array({rule("days", 7, 7)}),
         "DAYS18\nCLOSING20\n"},
        {{.user_id = "CARL", .days_left = 8, .credits = 500},
         json::array({rule("credits", 500, 500)}),
         "CREDITS19\nCLOSING20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fields.days_left) + " days, " +
                     std::to_string(c.fields.credits) + " credits");
        // Putting CARL again replaces his values from the row before. No real night runs in this
        // loop, so he gets no ledger entry that could hold him back in the next row.
        bbs_.put({c.fields});
        EXPECT_EQ(reasons_by_user(run_json({"due"}))["CARL"], c.reasons);
        const json explained = run_json({"explain", "CARL"});
        EXPECT_EQ(explained["reasons"], c.reasons);
        // The body checks the reason against the letter itself: CREDITS19 or DAYS18 must be there
        // according to the rule reported, and the other must not.
        EXPECT_EQ(explained["letter"]["body"], "\n" + premium_text + c.body);
    }
}

// The output of due --all is the reference, as it covers letters, held back and exempt in one
// list. Each user in it is then looked up in the dry run and explained singly.
TEST_F(DueBoard, DueExplainAndTheDryRunTellTheSameReasons) {
    const json due = run_json({"due", "--all"});
    const json preview = run_json({"nightly", "--dry-run"});
    std::map<std::string, json> previewed;
    // Keyed by recipient, to match the user-ids of due.
    for (const json& letter : preview["letters"]) previewed[letter["to"]] = letter["reasons"];
    for (const json& user : due) {
        const std::string id = user["user_id"];
        SCOPED_TRACE(id);
        const json explained = run_json({"explain", id});
        EXPECT_EQ(explained["verdict"], user["status"]);
        EXPECT_EQ(explained["reasons"], user["reasons"]);
        // A due user must have a letter in the dry run with the same reasons, and a held back or
        // exempt one must have none. The second check uses contains because [] would add an entry
        // and upset the count after the loop.
        if (user["status"] == "letter")
            EXPECT_EQ(previewed[id], user["reasons"]);
        else
            EXPECT_FALSE(previewed.contains(id));
        if (user["status"] == "exempt")
            EXPECT_EQ(explained["key_holder"], user["key_holder"]);
        else
            EXPECT_TRUE(explained["key_holder"].is_null());
    }
    // BETH, CARL, DORA and EDGE1. The loop visits only users that due lists, so a letter to anyone
    // else, such as GINA, would show up only in this count.
    EXPECT_EQ(previewed.size(), 4u);

    // The text of each says it in the same words.
    const std::string text = run({"nightly", "--dry-run"}).out;
    // After the dashes come the same words as in the reason column of due. The date and time are
    // the clock that run passes in.
    EXPECT_THAT(text, HasSubstr("  CARL   \"Your account is running low\"  2026-03-02 02:00:00  "
                                "flags 0  -- credits 200 (threshold 500)\n"));
    // Explain prints the phrase of due as a sentence, with a full stop added. HANK's line below
    // keeps both parts, what he was warned at and what is low now.
    EXPECT_THAT(run({"explain", "CARL"}).out, HasSubstr("\nWhy: credits 200 (threshold 500).\n"));
    EXPECT_THAT(run({"explain", "HANK"}).out,
                HasSubstr("\nWhy: held back: warned at 5 days left and 200 credits; credits 180 "
                          "(threshold 500), days 4 (threshold 7).\n"));
}

TEST_F(DueBoard, ExplainSaysWhoseKeyExemptsTheUser) {
    struct Case {
        const char* user;
        // Held as JSON so that nullptr can stand for nobody holding the key, and be compared
        // directly with the null that explain gives for CARL.
        json key_holder;
        const char* says;
        const char* key_line;
    };
    // One user for each answer: the key among the account's own keys, the key through the class,
    // and no key. The key line is printed in all three cases, for CARL with "not held".
    const Case cases[] = {
        {"OWEN", "own",
         "OWEN: exempt: the user holds the exemption key among the account's own keys, so",
         "  exemption key:  NOWARN (option 2), held among the account's own keys\n"},
        {"CLEO", "class", "CLEO: exempt: the user's class grants the exemption key, so",
         "  exemption key:  NOWARN (option 2), granted by class STAFF\n"},
        {"CARL", nullptr, "CARL: warned: this letter would be sent tonight.\n",
         "  exemption key:  NOWARN (option 2), not held\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const json explained = run_json({"explain", c.user});
        EXPECT_EQ(explained["key_holder"], c.key_holder);
        // The flag has to agree with key_holder: true for "own" and "class", false for null.
        EXPECT_EQ(explained["holds_exempt_key"], !c.key_holder.is_null());
        const std::string text = run({"explain", c.user}).out;
        EXPECT_THAT(text, HasSubstr(c.says));
        EXPECT_THAT(text, HasSubstr(c.key_line));
    }
    EXPECT_THAT(run({"explain", "CLEO"}).out,
                HasSubstr("\nWhy: exempt: class STAFF grants the key NOWARN.\n"));
}

// Listing who is due must not write to the board, in any of the output formats. The snapshot is
// compared after each run, so the trace text points to the form that changed something.
TEST_F(DueBoard, NothingOfTheBoardChanges) {
    const auto before = bbs_.snapshot();
    // The first element spells out its type because the element type of the list is deduced from
    // it; the bare braces after it could not supply one.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"due"}, {"due", "--all", "--json"}, {"due", "--csv"}}) {
        run(args);
        EXPECT_EQ(bbs_.snapshot(), before) << args.back();
    }
}

// A board that is missing or holds no accounts is a failure with status 1, and a command line that
// contradicts itself or names an impossible date is status 2. The status 2 rows name a real board,
// so the refusal cannot be blamed on the directory.
TEST(DueCommand, RefusalsSayWhyAndLeaveTheBoardAsItWas) {
    NightBbs bbs;
    bbs.put({{.user_id = "CARL", .days_left = 30, .credits = 200}});
    const auto before = bbs.snapshot();
    TempDir empty;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    // The date 2026-02-30 has the right form but is not a day of the calendar, so checking the
    // digits and dashes alone would let it through.
    const Case cases[] = {
        {{"due", "--dir", (empty.path() / "missing").string()}, 1, "zantok: no BBS directory "},
        {{"due", "--dir", empty.path().string()}, 1, "holds no account database accounts.dat"},
        {{"due", "--dir", bbs.dir(), "--json", "--csv"}, 2, "excludes"},
        {{"due", "--dir", bbs.dir(), "--date", "2026-02-30"}, 2, "\"2026-02-30\" is not one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CommandResult result = run_zantok(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.says));
        EXPECT_EQ(result.out, "");
    }
    // Covers the rows naming the real board; the next check covers the empty directory, where a
    // refused command must not have created a database.
    EXPECT_EQ(bbs.snapshot(), before);
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

// The text form says in words that the list is empty, and --all words it differently since it
// would have listed exempt users too. JSON and CSV stay machine-readable: an empty array, and a
// header without rows.
TEST(DueCommand, NobodyDueIsSaidSo) {
    NightBbs bbs;
    bbs.put({{.user_id = "GINA", .days_left = 40, .credits = 2000}});
    EXPECT_EQ(bbs.run({"due", "--dir", bbs.dir()}).out, "Nobody is due tonight.\n");
    EXPECT_EQ(bbs.run({"due", "--dir", bbs.dir(), "--all"}).out,
              "Nobody is due or exempt tonight.\n");
    EXPECT_EQ(bbs.run({"due", "--dir", bbs.dir(), "--json"}).out, "[]\n");
    // The first newline is the last character exactly when there is one line, so its position plus
    // one equals the size of the output.
    EXPECT_EQ(bbs.run({"due", "--dir", bbs.dir(), "--csv"}).out.find('\n') + 1,
              bbs.run({"due", "--dir", bbs.dir(), "--csv"}).out.size())
        << "the header line only";
}

// The board's own options 13 and 14 decide what its letters hold; the reasons are told whatever
// they say. DAY5.LOW is there, so that the days text is a file.
TEST(DueCommand, TheReasonsAreToldAndTheLettersStayTheBoardsWhateverOptions13And14Say) {
    struct Case {
        const char* days_text;     // option 13
        const char* credits_text;  // option 14
        std::string body;          // of BETH's letter, after the opening
    };
    // The four combinations of the two options. With both off the letter is still sent, made of
    // the opening and the closing only, though BETH is low in both.
    const Case cases[] = {
        {"true", "true", "CREDITS19\nDAY FIVE\nCLOSING20\n"},
        {"true", "false", "DAY FIVE\nCLOSING20\n"},
        {"false", "true", "CREDITS19\nCLOSING20\n"},
        {"false", "false", "CLOSING20\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("13 ") + c.days_text + ", 14 " + c.credits_text);
        // Each combination gets a board of its own, because the real night at the end of a pass
        // leaves ledger entries that would hold these users back in the next.
        NightBbs bbs({{13, c.days_text}, {14, c.credits_text}});
        // Written with a CR before the newline, but expected in the body with the newline alone:
        // the file is read in text mode.
        bbs.write_file("DAY5.LOW", "DAY FIVE\r\n");
        bbs.put({{.user_id = "BETH", .days_left = 5, .credits = 100},
                 {.user_id = "CARL", .days_left = 30, .credits = 200},
                 {.user_id = "DORA", .days_left = 5, .credits = 900}});
        const json due = json::parse(bbs.run({"due", "--dir", bbs.dir(), "--json"}).out);
        const std::map<std::string, json> reasons = reasons_by_user(due);
        // The reasons do not depend on the row: both rules are reported for BETH even where the
        // options keep both texts out of her letter.
        EXPECT_EQ(reasons.at("BETH"), json::array({rule("credits", 100, 500), rule("days", 5, 7)}));
        EXPECT_EQ(reasons.at("CARL"), json::array({rule("credits", 200, 500)}));
        EXPECT_EQ(reasons.at("DORA"), json::array({rule("days", 5, 7)}));

        // The dry run has to come first. After the real night the three users are on the ledger,
        // and a preview would show them as held back, with no letters to compare.
        const json preview = bbs.night(tonight, {"--dry-run"});
        const json night = bbs.night(tonight);
        ASSERT_EQ(preview["letters"].size(), 3u);
        ASSERT_EQ(night["letters"].size(), 3u);
        // The letters come in order of user-id, so index 0 is BETH, the one user low in both and
        // therefore the one whose body shows the effect of both options.
        EXPECT_EQ(night["letters"][0]["body"], "\n" + premium_text + c.body);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(preview["letters"][i]["body"], night["letters"][i]["body"]) << i;
        EXPECT_EQ(preview["letters"][0]["reasons"], reasons.at("BETH"));
    }
}

// A class whose letter file has a day file's name: DAY3.LOW opens every DAY3 letter, and is also
// the days text of a user with 3 days left. The opening is read whatever option 13 says; the
// days text only when it says yes.
TEST(DueCommand, AnOpeningNamedLikeADayFileIsStillTheOpening) {
    for (const char* days_text : {"true", "false"}) {
        SCOPED_TRACE(std::string("option 13 ") + days_text);
        NightBbs bbs({{13, days_text}});
        // The class is named DAY3 so that its letter file, the class name with .LOW, is the very
        // file looked up for 3 days left.
        static_cast<const BbsDirectory&>(bbs).put({{.name = "DAY3", .class_days = 30}}, {});
        bbs.write_file("DAY3.LOW", "THREE\n");
        bbs.put({{.user_id = "TRIO", .class_name = "DAY3", .days_left = 3, .credits = 900}});
        const json due = json::parse(bbs.run({"due", "--dir", bbs.dir(), "--json"}).out);
        // With 900 credits only the days rule fires, so no credits text can come between the
        // opening and the days text.
        EXPECT_EQ(reasons_by_user(due)["TRIO"], json::array({rule("days", 3, 7)}));
        // Previewed before the real night, which puts TRIO on the ledger and would leave a later
        // dry run without a letter.
        const json preview = bbs.night(tonight, {"--dry-run"});
        const json night = bbs.night(tonight);
        ASSERT_EQ(night["letters"].size(), 1u);
        // With option 13 on, THREE appears twice, as the opening and again as the days text; with
        // it off, only the opening is left. The option is compared through std::string because ==
        // on two C strings compares their addresses.
        EXPECT_EQ(night["letters"][0]["body"],
                  std::string("\nTHREE\n") + (days_text == std::string("true") ? "THREE\n" : "") +
                      "CLOSING20\n");
        EXPECT_EQ(preview["letters"][0]["body"], night["letters"][0]["body"]);
    }
}

// Enough accounts for the night to report its progress.
void put_many(const NightBbs& bbs, int count) {
    // Accounts with an even index have 3 days left and are due, those with an odd one have 40 and
    // are clear; 900 credits keep the credits rule out of it. Counting from 10000 gives the ids
    // equal length, so they sort in the order they were made. The cast is needed because braces do
    // not allow an int to narrow to uint16_t.
    std::vector<AccountFields> members;
    for (int i = 0; i < count; ++i)
        members.push_back({.user_id = "USER" + std::to_string(10000 + i),
                           .days_left = static_cast<uint16_t>(i % 2 == 0 ? 3 : 40),
                           .credits = 900});
    bbs.put(members);
}

TEST(NightProgress, OnATerminalOneLineIsRewrittenInPlaceAndClearedAtTheEnd) {
    NightBbs bbs;
    // Must be more than 256, the count at which the first progress line is expected below; 600
    // also leaves accounts still to read, so that the line has a time left to show.
    put_many(bbs, 600);
    const std::vector<std::string> clock = {"--dir", bbs.dir(), "--date",
                                            tonight, "--time",  "02:00:00"};
    struct Case {
        std::vector<std::string> args;
        // When true, the piped run has already written letters and ledger entries by the time the
        // terminal run starts, so their standard outputs are not compared.
        bool keeps;  // a real night: the second run finds another board
    };
    const Case cases[] = {
        {{"due"}, false},
        {{"nightly", "--dry-run"}, false},
        {{"nightly", "--again"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), clock.begin(), clock.end());
        SCOPED_TRACE(c.args.back());
        // The same command is run twice, first with stderr on a pipe and then on a terminal, so
        // that a difference in stderr can only come from where it is written.
        const CommandResult piped = run_zantok(args);
        const CommandResult shown = run_zantok_on_terminal(args);
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_EQ(shown.exit_code, 0) << shown.err;
        // Standard output is the same; a pipe for standard error gets nothing.
        EXPECT_EQ(piped.err, "");
        if (!c.keeps) {
            EXPECT_EQ(shown.out, piped.out);
        }
        // The carriage return at the very start puts the line over whatever is on the current row.
        // The rate and the time left vary from run to run and are matched by pattern only; 256 and
        // 600 are fixed.
        EXPECT_THAT(shown.err, ::testing::ContainsRegex("^\rzantok: 256 of 600 accounts read, "
                                                        "[0-9,]+ a second, [0-9]+ s left"));
        EXPECT_EQ(shown.err.find('\n'), std::string::npos) << "never a new line";
        // The last line is overwritten with spaces, and the cursor left at its start.
        const size_t last = shown.err.rfind('\r', shown.err.size() - 2);
        ASSERT_NE(last, std::string::npos);
        // The search for the last carriage return starts one character before the end, to skip the
        // final one, so this takes in the return before the blanks, the blanks, and the return
        // after them.
        const std::string cleared = shown.err.substr(last);
        EXPECT_EQ(cleared, "\r" + std::string(cleared.size() - 2, ' ') + "\r");
        // Two carriage returns with nothing between them would satisfy the check above; this one
        // requires at least one space.
        EXPECT_GT(cleared.size(), 2u);
    }
}

// The board has 300 accounts, past the 256 at which progress would first show, so the silence
// comes from --quiet and not from a short night. The summary on standard output is dropped as
// well, for a dry run and a real one alike.
TEST(NightProgress, QuietShowsNothingOnATerminalEither) {
    NightBbs bbs;
    put_many(bbs, 300);
    for (const char* extra : {"--dry-run", "--again"}) {
        SCOPED_TRACE(extra);
        const CommandResult quiet =
            run_zantok_on_terminal({"nightly", "--dir", bbs.dir(), "--quiet", extra});
        EXPECT_EQ(quiet.exit_code, 0);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(quiet.err, "");
    }
}

// A night with more than twenty users in a list names the first twenty and counts the rest;
// --all names them all.
TEST(NightSummary, ListsNameTheirFirstTwentyAndCountTheRest) {
    NightBbs bbs;
    std::vector<AccountFields> exempt;
    // The users run from KEY100 to KEY122. Each is low in both days and credits but holds the
    // exemption key, so all 23 fall in the one list and the ledger gains nothing.
    for (int i = 0; i < 23; ++i)
        exempt.push_back({.user_id = "KEY" + std::to_string(100 + i),
                          .days_left = 2,
                          .credits = 10,
                          .keys = "NOWARN"});
    bbs.put(exempt);
    const std::vector<std::string> preview = {"nightly", "--dir", bbs.dir(),
                                              "--date",  tonight, "--dry-run"};
    const std::string cut = bbs.run(preview).out;
    // The heading gives the full count of 23 even though the list is cut.
    EXPECT_THAT(cut, HasSubstr("Exempt by key (23):\n  KEY100\n"));
    // KEY119 is the twentieth name, so three remain to be counted. The ledger heading right after
    // it shows that the cut ends the list.
    EXPECT_THAT(cut, HasSubstr("  KEY119\n  ... and 3 more\nLedger entries added (0)\n"));
    EXPECT_THAT(cut, Not(HasSubstr("KEY120")));
    std::vector<std::string> all = preview;
    all.push_back("--all");
    const std::string every = bbs.run(all).out;
    // With --all the names run on to KEY122 and the next heading follows at once, with no line
    // counting a rest.
    EXPECT_THAT(every, HasSubstr("  KEY119\n  KEY120\n  KEY121\n  KEY122\nLedger entries added"));
    EXPECT_THAT(every, Not(HasSubstr("more\n")));
}

}  // namespace
}  // namespace zantok::testing
