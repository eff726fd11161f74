// zantok nightly, mail, ledger and log over a real BBS: the warning nights end to end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "tests/cli/night_bbs.h"
#include "tests/support/held_lock.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::ledger_json;
using testing::NightBbs;
using ::testing::Not;
using testing::premium_text;
using testing::read_text;

const std::string topic = "Your account is running low";
// ALICE's letter: the opening from PREMIUM.LOW, entry 19, entry 18 (no DAY5.LOW), entry 20.
const std::string alice_letter = "\n" + premium_text + "CREDITS19\nDAYS18\nCLOSING20\n";

// What a night did, without the clock's texts and the letters' bodies.
json outcome(const json& night) {
    // Only the addressee of each letter is kept, in the order the night lists them. Whole letters
    // would not compare equal between a preview and a real night, since a preview's letters also
    // carry their reasons.
    json letters = json::array();
    for (const auto& letter : night["letters"]) letters.push_back(letter["to"]);
    // Of each audit entry only the summary line stays; its date, time and detail are dropped, and
    // the tests that care about those compare them directly.
    json audit = json::array();
    for (const auto& line : night["audit"]) audit.push_back(line["summary"]);
    // A brace list made up of pairs that each begin with a string becomes a JSON object here, not
    // an array. The letter count is left out because its key differs: letters_sent for a real
    // night, letters_to_send for a preview. The night is const, and nlohmann's const operator[]
    // requires the key to be present, so the night passed in must carry each of these lists.
    return {{"letters", letters},
            {"held_back", night["held_back"]},
            {"exempt", night["exempt"]},
            {"ledger_added", night["ledger_added"]},
            {"ledger_removed", night["ledger_removed"]},
            {"refused", night["refused"]},
            {"audit", audit}};
}

// The expected side of a comparison with outcome(), with the same seven keys. The refused list is
// fixed as empty and the audit trail as exactly one entry, so a night that refuses an address or
// writes a second audit line fails the comparison even though the caller never mentions either.
json outcome_of(json letters, json held_back, json exempt, json added, json removed,
                const std::string& audit) {
    return {{"letters", letters},           {"held_back", held_back},    {"exempt", exempt},
            {"ledger_added", added},        {"ledger_removed", removed}, {"refused", json::array()},
            {"audit", json::array({audit})}};
}

// The expected log line takes its clock from the night's own JSON, so a match also shows that the
// log and the night agree on the time. With date 2026-03-01, time 02:00:00 and user ALICE it gives
// "2026-03-01 02:00:00: Warning message sent to ALICE." and a newline.
std::string log_line(const json& night, const std::string& user) {
    return night["date"].get<std::string>() + " " + night["time"].get<std::string>() +
           ": Warning message sent to " + user + ".\n";
}

// Three nights follow one ledger entry from making to removal. At 5 days and 200 credits ALICE is
// under both thresholds (7 days, 500 credits) and is warned; at 4 and 180 her entry holds the next
// letter back; at 30 and 900 she is above both, and the entry goes.
TEST(NightlyCommand, AliceIsWarnedOnceASpellAndForgottenWhenSheRenews) {
    NightBbs bbs;
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});
    // An explicit empty array: a default-constructed json is null, which does not compare equal to
    // [].
    const json none = json::array();

    json night1 = bbs.night("2026-03-01");
    // json::array is spelled out around the single entry because bare braces around one json value
    // may be taken as a copy of it and not as a list of one.
    EXPECT_EQ(outcome(night1), outcome_of({"ALICE"}, none, none,
                                          json::array({ledger_json("ALICE", "PREMIUM", 5, 200)}),
                                          none, "ZANTOK: 1 Warning(s) Msg's Sent"));
    // An assertion that ends the test, because night1 is not const: indexing past the end of a
    // non-const nlohmann array fills it with nulls instead of failing.
    ASSERT_EQ(night1["letters"].size(), 1u);
    const json& letter = night1["letters"][0];
    EXPECT_EQ(letter["from"], "Sysop");
    EXPECT_EQ(letter["topic"], topic);
    EXPECT_EQ(letter["date"], night1["date"]);
    EXPECT_EQ(letter["time"], night1["time"]);
    EXPECT_EQ(letter["flags"], 0);
    EXPECT_EQ(letter["body"], alice_letter);
    // The ledger is read back by a separate command, so this shows the entry was stored and not
    // merely reported by the night.
    EXPECT_EQ(bbs.json_of("ledger"), json::array({ledger_json("ALICE", "PREMIUM", 5, 200)}));
    const std::string log_after_night1 = log_line(night1, "ALICE");
    EXPECT_EQ(read_text(bbs.path() / "ZANTOK.LOG"), log_after_night1);

    // Lower still, but neither value has risen: the entry holds the letter back.
    bbs.put({{.user_id = "ALICE", .days_left = 4, .credits = 180}});
    json night2 = bbs.night("2026-03-02");
    EXPECT_EQ(outcome(night2),
              outcome_of(none, {"ALICE"}, none, none, none, "ZANTOK: 0 Warning(s) Msg's Sent"));
    // The entry still says 5 days and 200 credits, not tonight's 4 and 180: a night that holds a
    // user back leaves the values of the warning in place.
    EXPECT_EQ(bbs.json_of("ledger"), json::array({ledger_json("ALICE", "PREMIUM", 5, 200)}));
    // The store keeps the letters of past nights, so the count stays at one: night 1's letter and
    // nothing new.
    EXPECT_EQ(bbs.json_of("mail").size(), 1u);
    EXPECT_EQ(read_text(bbs.path() / "ZANTOK.LOG"), log_after_night1);

    // Renewed: the entry goes and nothing is sent.
    bbs.put({{.user_id = "ALICE", .days_left = 30, .credits = 900}});
    json night3 = bbs.night("2026-03-20");
    // The removed entry is reported as the ledger held it, 5 days and 200 credits, not with the
    // renewed values of 30 and 900.
    EXPECT_EQ(outcome(night3), outcome_of(none, none, none, none,
                                          json::array({ledger_json("ALICE", "PREMIUM", 5, 200)}),
                                          "ZANTOK: 0 Warning(s) Msg's Sent"));
    EXPECT_EQ(bbs.json_of("ledger"), none);
    // Forgetting the entry does not touch the mail: the letter of night 1 is still there.
    EXPECT_EQ(bbs.json_of("mail").size(), 1u);
}

TEST(NightlyCommand, WithALetterEveryNightAliceHearsEachNightAndTheLedgerStaysEmpty) {
    // ALICE goes through the same two states as in the test before, 5 days and 200 credits, then 4
    // and 180. There the second night held her back; with entry 11 set to "true" it writes to her
    // again.
    NightBbs bbs({{11, "true"}});
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});
    const json none = json::array();

    json night1 = bbs.night("2026-03-01");
    bbs.put({{.user_id = "ALICE", .days_left = 4, .credits = 180}});
    json night2 = bbs.night("2026-03-02");
    // Both nights must give the same outcome, with no ledger entry added or removed; an entry left
    // by the first would show up as a difference in the second.
    for (const json& night : {night1, night2})
        EXPECT_EQ(outcome(night),
                  outcome_of({"ALICE"}, none, none, none, none, "ZANTOK: 1 Warning(s) Msg's Sent"));
    EXPECT_EQ(bbs.json_of("ledger"), none);
    // The mail command lists the older letter first, which is what lets the two dates be matched
    // by position.
    json mail = bbs.json_of("mail");
    ASSERT_EQ(mail.size(), 2u);
    EXPECT_EQ(mail[0]["date"], night1["date"]);
    EXPECT_EQ(mail[1]["date"], night2["date"]);
    // The second night appends to the log: its line follows the first night's and does not replace
    // it.
    EXPECT_EQ(read_text(bbs.path() / "ZANTOK.LOG"),
              log_line(night1, "ALICE") + log_line(night2, "ALICE"));
}

// A first night gives DAVE an entry, then four accounts take four different paths: ALICE is newly
// due, BOB is just as low but holds the NOWARN key, CAROL is above both thresholds and appears in
// no list, and DAVE has sunk from 5 days to 3 and is held back by his entry.
TEST(NightlyCommand, TheSummaryNamesWhoWasWarnedHeldBackExemptAndForgotten) {
    NightBbs bbs;
    bbs.put({{.user_id = "DAVE", .days_left = 5, .credits = 200}});
    bbs.night("2026-03-01");
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "BOB", .days_left = 2, .credits = 10, .keys = "NOWARN"},
             {.user_id = "CAROL", .days_left = 30, .credits = 900},
             {.user_id = "DAVE", .days_left = 3, .credits = 100}});
    testing::CommandResult result =
        bbs.run({"nightly", "--dir", bbs.dir(), "--date", "2026-03-02", "--time", "02:00:00"});
    const std::string& out = result.out;
    // CAROL and BOB count as read although neither gets a letter, hence 4 accounts and 1 letter.
    EXPECT_THAT(out, HasSubstr("4 accounts read, 1 letter sent.\n"));
    // The match stops before the date and time that follow on ALICE's line.
    EXPECT_THAT(out, HasSubstr("Letters sent (1):\n  ALICE  \"" + topic + "\"  "));
    EXPECT_THAT(out, HasSubstr("Held back by the ledger (1):\n  DAVE\n"));
    EXPECT_THAT(out, HasSubstr("Exempt by key (1):\n  BOB\n"));
    // Only ALICE gains an entry: BOB's exemption leaves none behind, and DAVE already has his.
    EXPECT_THAT(out,
                HasSubstr("Ledger entries added (1):\n  ALICE  PREMIUM  5 days  200 credits\n"));
    // An empty list still prints its heading, with a count of 0 and no colon, as the newline
    // straight after the bracket pins down.
    EXPECT_THAT(out, HasSubstr("Ledger entries removed (0)\n"));
    EXPECT_THAT(out, HasSubstr("Refused by the address check (0)\n"));
    EXPECT_THAT(out, HasSubstr("Audit trail (1):\n  ZANTOK: 1 Warning(s) Msg's Sent\n"));
    // A real night shows letters one a line; only the preview prints them in full.
    EXPECT_THAT(out, Not(HasSubstr("CLOSING20")));
}

TEST(NightlyCommand, JsonCarriesEveryListAndEachLettersHeader) {
    // Entry 12 set to "true" is what turns the letter's flags into 16 below; on the board without
    // it ALICE's letter carries 0.
    NightBbs bbs({{12, "true"}});
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "BOB", .days_left = 2, .credits = 10, .keys = "NOWARN"}});
    json night = bbs.night("2026-03-01");

    std::vector<std::string> keys;
    for (const auto& [key, value] : night.items()) keys.push_back(key);
    // The whole set of keys is fixed, so a key added to the night's JSON fails here just as a lost
    // one does. Their order does not matter.
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("dry_run", "date", "time", "accounts_read",
                                                      "letters_sent", "letters", "held_back",
                                                      "exempt", "ledger_added", "ledger_removed",
                                                      "refused", "audit"));
    EXPECT_EQ(night["dry_run"], false);
    EXPECT_EQ(night["accounts_read"], 2);
    EXPECT_EQ(night["letters_sent"], 1);
    EXPECT_EQ(night["exempt"], json::array({"BOB"}));
    ASSERT_EQ(night["letters"].size(), 1u);
    const json& letter = night["letters"][0];
    std::vector<std::string> letter_keys;
    for (const auto& [key, value] : letter.items()) letter_keys.push_back(key);
    // A real night's letter has no "reasons" key; that one belongs to the preview.
    EXPECT_THAT(letter_keys, ::testing::UnorderedElementsAre("id", "to", "from", "topic", "date",
                                                             "time", "flags", "body"));
    EXPECT_EQ(letter["to"], "ALICE");
    EXPECT_EQ(letter["flags"], 16);
    // Each audit entry as zantok audit --json shows it: dated as the trail dated it.
    EXPECT_EQ(night["audit"], json::array({{{"date", "2026-03-01"},
                                            {"time", "02:00:00"},
                                            {"summary", "ZANTOK: 1 Warning(s) Msg's Sent"},
                                            {"detail", ""}}}));
    // The trail's newest entry comes last. Comparing it whole with the night's entry shows that
    // both commands write an audit entry in the same form.
    const json trail = bbs.json_of("audit");
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(night["audit"][0], trail.back());
}

TEST(NightlyCommand, ADryRunKeepsNothingAndShowsWhatTheRealNightThenDoes) {
    NightBbs bbs;
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});

    // A BBS that never had a night: the preview makes no mail store, ledger or log.
    auto fresh = bbs.snapshot();
    // The preview has to run before the real night of the same date: that night makes the very
    // files whose absence the next check relies on.
    json preview1 = bbs.night("2026-03-01", {"--dry-run"});
    EXPECT_EQ(bbs.snapshot(), fresh);
    EXPECT_EQ(preview1["dry_run"], true);
    json night1 = bbs.night("2026-03-01");
    EXPECT_EQ(outcome(preview1), outcome(night1));
    // outcome() drops the bodies, so the text of the letter is compared on its own.
    EXPECT_EQ(preview1["letters"][0]["body"], night1["letters"][0]["body"]);

    // A BBS with mail, a ledger entry, a delivery log and an audit trail: the preview would
    // forget ALICE's entry and warn DAVE, and leaves every byte as it was.
    bbs.put({{.user_id = "ALICE", .days_left = 30, .credits = 900},
             {.user_id = "DAVE", .days_left = 3, .credits = 50}});
    auto before = bbs.snapshot();
    // Guards the byte comparison further down: it says something about these four files only if
    // they already exist when the snapshot is taken.
    for (const char* name : {"mail.dat", "zantok.dat", "ZANTOK.LOG", "AUDIT.LOG"})
        EXPECT_TRUE(before.count(name)) << name;
    const std::vector<std::string> preview = {"nightly",    "--dir",  bbs.dir(),  "--date",
                                              "2026-03-02", "--time", "02:00:00", "--dry-run"};
    testing::CommandResult text = bbs.run(preview);
    std::vector<std::string> in_full = preview;
    in_full.push_back("--letters");
    testing::CommandResult letters = bbs.run(in_full);
    json preview2 = bbs.night("2026-03-02", {"--dry-run"});
    // One comparison covers all three previews just run: the text, the text with letters in full,
    // and the JSON.
    EXPECT_EQ(bbs.snapshot(), before);

    EXPECT_THAT(text.out, HasSubstr("Preview of the night of "));
    EXPECT_THAT(text.out, HasSubstr("1 letter would be sent; nothing was kept.\n"));
    EXPECT_THAT(text.out,
                HasSubstr("Ledger entries removed (1):\n  ALICE  PREMIUM  5 days  200 credits\n"));
    // Each letter's header on its line, with why it goes; its body only with --letters.
    EXPECT_THAT(text.out, HasSubstr("Letters that would be sent (1):\n  DAVE  \"" + topic +
                                    "\"  2026-03-02 02:00:00  flags 0  -- credits 50 (threshold "
                                    "500), days 3 (threshold 7)\n"));
    EXPECT_THAT(text.out, Not(HasSubstr("CLOSING20")));
    // With --letters the summary stays as it was and the full letters come after it. If that
    // output were the shorter one, substr would return less and the comparison would fail without
    // throwing.
    EXPECT_EQ(letters.out.substr(0, text.out.size()), text.out);
    // Each letter in full: why, header lines, then the body as the mail store would hold it.
    EXPECT_THAT(letters.out, HasSubstr("\nWhy:   credits 50 (threshold 500), days 3 (threshold "
                                       "7)\nLetter "));
    EXPECT_THAT(letters.out, HasSubstr("To:    DAVE\nTopic: " + topic + "\n"));
    EXPECT_THAT(letters.out, HasSubstr("\n" + premium_text + "CREDITS19\nDAYS18\nCLOSING20\n"));
    // The count has a different name in a preview, so a reader of the JSON cannot mistake letters
    // that would be sent for letters sent.
    EXPECT_EQ(preview2["letters_to_send"], 1);
    EXPECT_FALSE(preview2.contains("letters_sent"));
    // DAVE trips both rules, 50 credits under 500 and 3 days under 7, so both are listed, credits
    // first as in the printed line.
    EXPECT_EQ(preview2["letters"][0]["reasons"],
              json::parse(R"([{"rule": "credits", "value": 50, "threshold": 500},
                              {"rule": "days", "value": 3, "threshold": 7}])"));

    json night2 = bbs.night("2026-03-02");
    EXPECT_EQ(outcome(preview2), outcome(night2));
    // Pins the content as well: the comparison above would also hold for two nights that both did
    // nothing.
    EXPECT_EQ(outcome(night2)["letters"], json::array({"DAVE"}));
}

TEST(NightlyCommand, ANightThatStopsPartWayKeepsNoneOfItsLettersOrLedgerEntries) {
    // The mail store refuses BOB's letter, as a full disk would: ALICE's letter (credits only)
    // goes out, then BOB's stops the module with a host error. A night with nobody due lays
    // the mail store out first.
    NightBbs bbs;
    bbs.night("2026-02-28");
    sqlite3* mail = nullptr;
    ASSERT_EQ(sqlite3_open((bbs.path() / "mail.dat").c_str(), &mail), SQLITE_OK);
    // RAISE(ABORT) undoes just the failing INSERT and leaves an open transaction standing, so
    // ALICE's earlier letter can vanish only if the night itself is rolled back. The result is
    // kept in a variable so that the database is closed before the assertion can leave the test.
    const int made = sqlite3_exec(mail,
                                  "CREATE TRIGGER refuse_bob BEFORE INSERT ON letters "
                                  "WHEN NEW.addressee = 'BOB' "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                                  nullptr, nullptr, nullptr);
    sqlite3_close(mail);
    ASSERT_EQ(made, SQLITE_OK);
    bbs.put({{.user_id = "ALICE", .days_left = 30, .credits = 200},
             {.user_id = "BOB", .days_left = 3, .credits = 900}});

    testing::CommandResult result = testing::run_zantok(
        {"nightly", "--dir", bbs.dir(), "--date", "2026-03-01", "--time", "02:00:00"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("zantok: the night stopped and nothing of it was kept: "));
    EXPECT_THAT(result.err, HasSubstr("database or disk is full"));
    EXPECT_EQ(bbs.json_of("mail"), json::array());
    EXPECT_EQ(bbs.json_of("ledger"), json::array());
    // The night's log lines went with it: none for ALICE's letter, which was not kept.
    EXPECT_EQ(read_text(bbs.path() / "ZANTOK.LOG"), "");
}

TEST(NightlyCommand, APromptFileWithoutAnEntryTheNightReadsIsRefusedBeforeTheNight) {
    // Entry 18 is read only for a letter with low days; BOB's would be the first.
    NightBbs bbs;
    testing::PromptEntries entries = testing::standard_prompt_entries();
    entries[5] = "500";
    entries.erase(18);
    testing::write_prompt_file(bbs.path(), entries);
    // ALICE is low in credits only, so her letter alone would never need entry 18. That she gets
    // none either shows the entries are checked before the first letter and not as each is used.
    bbs.put({{.user_id = "ALICE", .days_left = 30, .credits = 200},
             {.user_id = "BOB", .days_left = 3, .credits = 900}});

    testing::CommandResult result = testing::run_zantok(
        {"nightly", "--dir", bbs.dir(), "--date", "2026-03-01", "--time", "02:00:00"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err,
                HasSubstr("ZANTOK.MCV: entry 18 is missing; expected a text (the days text of a "
                          "letter)\n"));
    EXPECT_EQ(bbs.json_of("mail"), json::array());
    EXPECT_EQ(bbs.json_of("ledger"), json::array());
    // Absence is checked, not emptiness: this board has never had a night, so a log file would
    // mean that this one had begun.
    EXPECT_FALSE(fs::exists(bbs.path() / "ZANTOK.LOG"));
}

// Another process writes to mail.dat all through the night: the first letter cannot be stored,
// the host error stops the module, and the night is rolled back and audited as failed.
TEST(NightlyCommand, ANightStoppedByAHostErrorIsReportedLostAndAuditedAsFailed) {
    NightBbs bbs;
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "BOB", .days_left = 3, .credits = 900}});
    // This night puts real content into the mail, the ledger and the log, so that "unchanged"
    // below means more than "still empty".
    bbs.night("2026-03-01");
    // CAROL has no ledger entry yet, so the night has a letter to store and runs into the lock.
    bbs.put({{.user_id = "CAROL", .days_left = 2, .credits = 100}});
    const json mail_before = bbs.json_of("mail");
    const json ledger_before = bbs.json_of("ledger");
    const std::string log_before = read_text(bbs.path() / "ZANTOK.LOG");
    const size_t trail_before = AuditTrail::read_directory(bbs.path()).size();

    testing::CommandResult result;
    {
        // The lock lasts until the end of this block, and result is declared outside it to outlive
        // it. The reads and the rerun below need mail.dat free again. The night waits 5 s for the
        // lock before it gives up, so this test takes at least that long.
        testing::HeldLock lock(bbs.path() / "mail.dat", testing::HeldLock::Kind::write);
        result = testing::run_zantok(
            {"nightly", "--dir", bbs.dir(), "--date", "2026-03-02", "--time", "02:00:00"});
    }
    // One text is expected in two places: after the prefix on the error output, and alone as the
    // detail of the audit entry.
    const std::string why =
        "mail_submit: the letter cannot be stored: mail.dat is locked by another process; "
        "waited 5 s";
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "zantok: the night stopped and nothing of it was kept: " + why + "\n");
    EXPECT_EQ(bbs.json_of("mail"), mail_before);
    EXPECT_EQ(bbs.json_of("ledger"), ledger_before);
    EXPECT_EQ(read_text(bbs.path() / "ZANTOK.LOG"), log_before);
    // The module stopped before its own entry; the failure's is the night's last word.
    std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs.path());
    // Without a new entry, back() would return the last word of the first night.
    ASSERT_GT(trail.size(), trail_before);
    EXPECT_EQ(trail.back().summary, "ZANTOK: the night failed; nothing of it was kept");
    EXPECT_EQ(trail.back().detail, why);
    std::vector<std::string> tonight;
    // Counting starts after the entries of the first night, whose own "Msg's Sent" line would
    // otherwise spoil the check.
    for (size_t i = trail_before; i < trail.size(); ++i) tonight.push_back(trail[i].summary);
    EXPECT_THAT(tonight, Not(::testing::Contains(HasSubstr("Msg's Sent"))));

    // The same date runs again without a special option, so the failed night does not count as
    // run. Had it left a ledger entry for CAROL, she would be held back here and get no letter.
    json rerun = bbs.night("2026-03-02");
    ASSERT_EQ(rerun["letters"].size(), 1u);
    EXPECT_EQ(rerun["letters"][0]["to"], "CAROL");
}

TEST(NightlyCommand, MailLedgerAndLogShowWhatTheNightsLeft) {
    NightBbs bbs;
    // The reading commands that follow run on a board without mail, ledger or log. They must
    // report emptiness without making any of those files, which the second snapshot confirms.
    auto fresh = bbs.snapshot();
    EXPECT_EQ(bbs.run({"mail", "--dir", bbs.dir()}).out, "No letters.\n");
    EXPECT_EQ(bbs.run({"ledger", "--dir", bbs.dir()}).out, "The ledger is empty.\n");
    testing::CommandResult no_log = bbs.run({"log", "--dir", bbs.dir()});
    // The notice goes to the error output and standard output stays empty, so a program reading
    // the log through a pipe gets no line that is not a log line.
    EXPECT_EQ(no_log.out, "");
    EXPECT_THAT(no_log.err, HasSubstr("no letters logged yet"));
    EXPECT_EQ(bbs.json_of("mail"), json::array());
    EXPECT_EQ(bbs.json_of("ledger"), json::array());
    EXPECT_EQ(bbs.snapshot(), fresh);

    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "BOB", .days_left = 3, .credits = 900}});
    json night = bbs.night("2026-03-01");

    // The name is given in lower case and still finds ALICE's letter.
    std::string mail = bbs.run({"mail", "--dir", bbs.dir(), "--to", "alice"}).out;
    EXPECT_THAT(mail, HasSubstr("From:  Sysop\nTo:    ALICE\nTopic: " + topic +
                                "\nSent:  " + night["date"].get<std::string>() + " " +
                                night["time"].get<std::string>() + "\nFlags: 0\n"));
    EXPECT_THAT(mail, HasSubstr(alice_letter));
    EXPECT_THAT(mail, Not(HasSubstr("BOB")));
    // A filter that matches nothing names the addressee, which tells it apart from the "No
    // letters." of an empty store.
    EXPECT_EQ(bbs.run({"mail", "--dir", bbs.dir(), "--to", "CAROL"}).out, "No letters to CAROL.\n");
    json all_mail = bbs.json_of("mail");
    ASSERT_EQ(all_mail.size(), 2u);
    EXPECT_EQ(all_mail[0]["to"], "ALICE");
    EXPECT_EQ(all_mail[1]["to"], "BOB");
    // BOB's 900 credits are above the threshold of 500 and only his 3 days are low, so his letter
    // has the days text but no CREDITS19.
    EXPECT_EQ(all_mail[1]["body"], "\n" + premium_text + "DAYS18\nCLOSING20\n");

    std::string ledger = bbs.run({"ledger", "--dir", bbs.dir()}).out;
    EXPECT_THAT(ledger, HasSubstr("USER-ID  CLASS    DAYS LEFT  CREDITS\n"));
    // The pattern allows any number of spaces between columns, while the newlines at both ends tie
    // it to one whole row.
    EXPECT_THAT(ledger, ::testing::ContainsRegex("\nALICE +PREMIUM +5 +200\n"));
    EXPECT_THAT(ledger, ::testing::ContainsRegex("\nBOB +PREMIUM +3 +900\n"));

    EXPECT_EQ(bbs.run({"log", "--dir", bbs.dir()}).out,
              log_line(night, "ALICE") + log_line(night, "BOB"));
}

TEST(NightlyCommand, ControlCharactersOfStoredTextsReachTheTerminalEscaped) {
    NightBbs bbs;
    testing::write_text(bbs.path() / "PREMIUM.LOW", "Blinking\x1b[5m text\n");
    // The user-id carries a control sequence too. Unlike the letter file's text it is not turned
    // into spaces, so it reaches each command below and has to be escaped on printing.
    bbs.put({{.user_id = "EVE\x1b[2J", .days_left = 5, .credits = 200}});
    json night = bbs.night("2026-03-01");
    // The letter file's controls were turned into spaces before the letter was stored.
    ASSERT_EQ(night["letters"].size(), 1u);
    EXPECT_EQ(night["letters"][0]["body"], "\nBlinking [5m text\nCREDITS19\nDAYS18\nCLOSING20\n");

    // The night among these is a dry run, so EVE's ledger entry is still there when the ledger
    // command prints it afterwards.
    const std::vector<std::vector<std::string>> commands = {
        {"nightly", "--dir", bbs.dir(), "--date", "2026-03-02", "--dry-run"},
        {"mail", "--dir", bbs.dir()},
        {"ledger", "--dir", bbs.dir()},
        {"log", "--dir", bbs.dir()},
    };
    bbs.put({{.user_id = "EVE\x1b[2J",
              .days_left = 40,
              .credits = 9000}});  // renewed: the preview forgets the entry
    for (const auto& command : commands) {
        std::string out = bbs.run(command).out;
        EXPECT_THAT(out, HasSubstr("EVE\\x1b[2J")) << command[0];
        // Looks for a raw escape character anywhere in the output, not just in the user-id, so it
        // covers the letter body that mail prints as well.
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << command[0];
    }
}

TEST(NightlyCommand, ADirectoryThatIsNoBbsIsRefusedClearly) {
    testing::TempDir empty;
    // A path inside the empty directory that is never created, so that a command which made it
    // would be caught by the check at the end.
    const std::string missing = (empty.path() / "missing").string();
    const std::string no_accounts = empty.path().string();
    struct Case {
        std::string verb;
        std::string dir;
        std::string message;
    };
    const Case cases[] = {
        {"nightly", missing, "zantok: no BBS directory "},
        {"mail", missing, "zantok: no BBS directory "},
        {"ledger", missing, "zantok: no BBS directory "},
        {"log", missing, "zantok: no BBS directory "},
        {"nightly", no_accounts, "holds no account database accounts.dat"},
        {"mail", no_accounts, "holds no account database accounts.dat"},
    };
    for (const Case& c : cases) {
        testing::CommandResult result = testing::run_zantok({c.verb, "--dir", c.dir});
        EXPECT_EQ(result.exit_code, 1) << c.verb << " " << c.dir;
        EXPECT_THAT(result.err, HasSubstr(c.message)) << c.verb << " " << c.dir;
    }
    // One check serves both kinds of case: neither the missing directory nor any database, log or
    // other file was made along the way.
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace zantok
