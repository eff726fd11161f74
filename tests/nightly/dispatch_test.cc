// Dispatch: the MailHeader, the order of the mail calls, what a refused check stops, the log.
#include "nightly/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "nightly/letter.h"
#include "tests/nightly/nightly_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using Header = std::array<uint8_t, mail_header_layout::size>;

// Copies the bare characters, with no terminator and no check of the length. The rest of the field
// keeps what the header held, so the header must be zeroed beforehand and the text must not be
// longer than the field.
void put_text(Header& header, FieldSpan field, const std::string& text) {
    memcpy(header.data() + field.offset, text.data(), text.size());
}

// PREMIUM, a class that runs out; a user due by the credit rule (50 credits, 30 days).
void add_due_user(NightlyBbs& bbs, const std::string& user_id) {
    bbs.add_account({.user_id = user_id, .class_name = "PREMIUM", .days_left = 30, .credits = 50});
}

// The tests add this class ahead of the users that name it, and both ahead of start().
void add_premium(NightlyBbs& bbs) {
    bbs.add_class({.name = "PREMIUM", .class_days = 30});
}

// Each row varies one part of the header: the flags through option 12, or the lengths of the
// user-id and the topic.
struct HeaderCase {
    const char* what;
    // Prompt numbers with replacement values. An empty list leaves the settings of NightlyBbs as
    // they are.
    PromptEntries overrides;
    std::string user_id;
    std::string topic;  // as the header must carry it
    uint32_t flags;
};

// Prompt 4 supplies the topic: 60 letters go in and the header may carry 50. The 29 letters of the
// user-id must arrive uncut.
const HeaderCase header_cases[] = {
    {"option 12 no", {}, "ALICE", "Your account is running low", 0},
    {"option 12 yes: flag value 16", {{12, "true"}}, "ALICE", "Your account is running low", 16},
    {"a user-id of 29 characters and a topic cut to 50",
     {{4, "\"" + std::string(60, 'T') + "\""}},
     std::string(29, 'U'),
     std::string(50, 'T'),
     0},
};

// The header is compared as a whole array, so a stray byte in an unused part or behind a short
// text fails the test just as a wrong field does.
TEST(LetterDispatch, HeaderCarriesEveryFieldAndZeroElsewhere) {
    for (const HeaderCase& test : header_cases) {
        SCOPED_TRACE(test.what);
        NightlyBbs bbs(test.overrides);
        add_premium(bbs);
        add_due_user(bbs, test.user_id);
        bbs.start();
        bbs.run_night();

        // The next line takes the first submission, so there has to be one.
        ASSERT_EQ(bbs.tap().submissions().size(), 1u);
        const MailTap::Submission& submitted = bbs.tap().submissions()[0];
        Header expected{};
        put_text(expected, mail_header_layout::sender, "Sysop");
        put_text(expected, mail_header_layout::addressee, test.user_id);
        put_text(expected, mail_header_layout::topic, test.topic);
        // Date and time are read from the runtime after the night, so the comparison relies on the
        // clock standing still while the letter is made.
        write_u16(expected.data(), mail_header_layout::date.offset, bbs.runtime().today());
        write_u16(expected.data(), mail_header_layout::time.offset, bbs.runtime().now());
        write_u32(expected.data(), mail_header_layout::flags.offset, test.flags);
        EXPECT_EQ(submitted.header, expected);
        // The address operations were handed the header's own fields.
        const intptr_t sender = mail_header_layout::sender.offset;
        const intptr_t addressee = mail_header_layout::addressee.offset;
        // The same pair appears twice, for the check and for the finish of the addresses. Working
        // on copies of the names would give other offsets.
        EXPECT_EQ(submitted.address_offsets,
                  (std::array<intptr_t, 4>{sender, addressee, sender, addressee}));
        for (const void* area : bbs.tap().work_areas()) EXPECT_EQ(area, mail_work_area);
        // As many as the mail calls a sent letter goes through, and each must have been given the
        // same work area.
        EXPECT_EQ(bbs.tap().work_areas().size(), 4u);

        // The letter as the mail service stored it is compared as well, which tests the header
        // from the reader's side and not only byte by byte.
        std::vector<StoredLetter> stored = bbs.runtime().mail().letters();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].sender, "Sysop");
        EXPECT_EQ(stored[0].addressee, test.user_id);
        EXPECT_EQ(stored[0].topic, test.topic);
        EXPECT_EQ(stored[0].date, bbs.runtime().today());
        EXPECT_EQ(stored[0].time, bbs.runtime().now());
        EXPECT_EQ(stored[0].flags, test.flags);
    }
}

TEST(LetterDispatch, AcceptedLetterGoesThroughTheFourMailCallsThenTheLog) {
    NightlyBbs bbs({{11, "true"}});
    add_premium(bbs);
    add_due_user(bbs, "ALICE");
    bbs.start();
    bbs.run_night();

    std::vector<std::string> calls = bbs.recorder().calls_of(
        {"prompt_text", "today", "now", "mail_init_work", "mail_check_addresses",
         "mail_finish_addresses", "mail_submit", "open_text_file", "date_text", "time_text",
         "write_text_file", "close_text_file", "audit_entry"});
    const PackedDate date = bbs.runtime().today();
    const PackedTime time = bbs.runtime().now();
    // The handle of the log is not known beforehand, so it is taken from the call that closes it.
    // If the log was never closed, at() throws and the test fails instead of reading past the end.
    const std::string log = first_argument(bbs.recorder().calls_of({"close_text_file"}).at(0));
    const std::string line = std::string(bbs.runtime().date_text(date)) + " " +
                             bbs.runtime().time_text(time) + ": Warning message sent to ALICE.\n";
    // The body is complete before the addresses are checked, and the log is opened only after the
    // submission. today() and now() come twice, first for the header and then for the log line.
    // The audit entry with the total closes the night.
    const std::vector<std::string> expected = {
        "open_text_file(\"PREMIUM.LOW\", \"rt\")",
        "prompt_text(17)",
        "prompt_text(19)",
        "prompt_text(20)",
        "today()",
        "now()",
        "mail_init_work(buf)",
        "mail_check_addresses(buf, \"Sysop\", \"ALICE\", 0)",
        "mail_finish_addresses(buf, \"Sysop\", \"ALICE\", 0)",
        "mail_submit(buf, buf, \"OPENING17\nCREDITS19\nCLOSING20\n\", 0, 0, 0, 0)",
        "open_text_file(\"ZANTOK.LOG\", \"at\")",
        "today()",
        "date_text(" + std::to_string(date) + ")",
        "now()",
        "time_text(" + std::to_string(time) + ")",
        "write_text_file(" + log + ", \"" + line + "\")",
        "close_text_file(" + log + ")",
        "audit_entry(\"ZANTOK: 1 Warning(s) Msg's Sent\", \"\")",
    };
    EXPECT_EQ(calls, expected);
}

// The log already has a line, which must survive: the new one goes behind it.
TEST(LetterDispatch, LogGainsExactlyOneLinePerLetter) {
    NightlyBbs bbs;
    add_premium(bbs);
    add_due_user(bbs, "ALICE");
    bbs.add_file("ZANTOK.LOG", "an earlier line\n");
    bbs.start();
    bbs.run_night();

    const std::string date = bbs.runtime().date_text(bbs.runtime().today());
    const std::string time = bbs.runtime().time_text(bbs.runtime().now());
    EXPECT_EQ(read_text(bbs.directory() / "ZANTOK.LOG"),
              "an earlier line\n" + date + " " + time + ": Warning message sent to ALICE.\n");
}

// With option 9 off the log file is not even created, but the total in the audit entry must still
// be 1. The count therefore cannot hang on the writing of the log.
TEST(LetterDispatch, WithoutLoggingTheLetterIsStillCounted) {
    NightlyBbs bbs({{9, "false"}});
    add_premium(bbs);
    add_due_user(bbs, "ALICE");
    bbs.start();
    bbs.run_night();

    EXPECT_FALSE(fs::exists(bbs.directory() / "ZANTOK.LOG"));
    EXPECT_TRUE(bbs.recorder().calls_of({"open_text_file"}).size() == 1);  // PREMIUM.LOW only
    EXPECT_EQ(bbs.audit_calls(),
              (std::vector<std::string>{"audit_entry(\"ZANTOK: 1 Warning(s) Msg's Sent\", \"\")"}));
}

// The mail service knows the sysop as "Operator": every check of "Sysop" is refused.
TEST(LetterDispatch, RefusedCheckStopsTheLetterButNotTheLedgerEntry) {
    RuntimeOptions options;
    options.sysop_name = "Operator";
    NightlyBbs bbs({}, options);
    add_premium(bbs);
    add_due_user(bbs, "ALICE");
    bbs.start();
    bbs.run_night();

    // The address phase is finished even after a refusal; only mail_submit is left out.
    EXPECT_EQ(bbs.recorder().calls_of({"mail_init_work", "mail_check_addresses",
                                       "mail_finish_addresses", "mail_submit"}),
              (std::vector<std::string>{"mail_init_work(buf)",
                                        "mail_check_addresses(buf, \"Sysop\", \"ALICE\", 0)",
                                        "mail_finish_addresses(buf, \"Sysop\", \"ALICE\", 0)"}));
    EXPECT_TRUE(bbs.runtime().mail().letters().empty());
    EXPECT_FALSE(fs::exists(bbs.directory() / "ZANTOK.LOG"));
    EXPECT_EQ(letters_sent, 0);
    // The whole body is there, closing included, since it is put together before the addresses are
    // checked.
    EXPECT_EQ(std::string(letter_body), "OPENING17\nCREDITS19\nCLOSING20\n");
    // The ledger entry is written although nothing was sent, and it carries the user's class, days
    // and credits.
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "PREMIUM", 30, 50}));
    EXPECT_EQ(bbs.audit_calls(),
              (std::vector<std::string>{"audit_entry(\"ZANTOK: 0 Warning(s) Msg's Sent\", \"\")"}));

    // The entry holds the user back on the next night: no letter is even tried.
    bbs.recorder().clear();
    // Nothing about the user has changed since the first night, so only the entry can be the
    // reason that no address check is made now.
    bbs.run_night();
    EXPECT_TRUE(bbs.recorder().calls_of({"mail_check_addresses"}).empty());
}

// Only an answer of exactly 1 lets the letter go: 2, -1 and 257 (whose low byte is 1) stop it
// as 0 does, each after the finish of the address phase, with the closing already in the body.
TEST(LetterDispatch, OnlyAnAddressCheckOfOneSubmitsLogsAndCounts) {
    struct AnswerCase {
        int16_t answer;
        bool sent;
    };
    const AnswerCase cases[] = {{1, true}, {0, false}, {2, false}, {-1, false}, {257, false}};
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE("the address check answers " + std::to_string(c.answer));
        // A new board for each answer: the entry left by one night would hold ALICE back from the
        // next.
        NightlyBbs bbs;
        add_premium(bbs);
        add_due_user(bbs, "ALICE");
        // The answer has to be in place before the night runs, as the check takes place within it.
        bbs.tap().answer_address_check(c.answer);
        bbs.start();
        bbs.run_night();

        std::vector<std::string> mail_calls = {
            "mail_init_work(buf)", "mail_check_addresses(buf, \"Sysop\", \"ALICE\", 0)",
            "mail_finish_addresses(buf, \"Sysop\", \"ALICE\", 0)"};
        if (c.sent)
            mail_calls.push_back(
                "mail_submit(buf, buf, \"OPENING17\nCREDITS19\nCLOSING20\n\", 0, 0, 0, 0)");
        EXPECT_EQ(bbs.recorder().calls_of({"mail_init_work", "mail_check_addresses",
                                           "mail_finish_addresses", "mail_submit"}),
                  mail_calls);
        EXPECT_EQ(bbs.runtime().mail().letters().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(fs::exists(bbs.directory() / "ZANTOK.LOG"), c.sent);
        // PREMIUM.LOW is opened in each case; the second opening is that of the log and belongs to
        // a sent letter only.
        EXPECT_EQ(bbs.recorder().calls_of({"open_text_file"}).size(), c.sent ? 2u : 1u);
        EXPECT_EQ(letters_sent, c.sent ? 1 : 0);
        EXPECT_EQ(
            bbs.audit_calls(),
            (std::vector<std::string>{"audit_entry(\"ZANTOK: " + std::to_string(c.sent ? 1 : 0) +
                                      " Warning(s) Msg's Sent\", \"\")"}));
        EXPECT_EQ(std::string(letter_body), "OPENING17\nCREDITS19\nCLOSING20\n");
        // Sent or not, the entry is made: the night does not hear how the dispatch went.
        EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "PREMIUM", 30, 50}));
    }
}

// ZANTOK.LOG is a directory: it cannot be opened for appending.
TEST(LetterDispatch, UnwritableLogGivesOneAuditEntryPerLetterAndKeepsTheCount) {
    // Two users are due, which tells one audit entry per letter from one per night.
    NightlyBbs bbs;
    add_premium(bbs);
    add_due_user(bbs, "ALICE");
    add_due_user(bbs, "BOB");
    fs::create_directory(bbs.directory() / "ZANTOK.LOG");
    bbs.start();
    bbs.run_night();

    EXPECT_EQ(bbs.runtime().mail().letters().size(), 2u);
    // Both failures are reported while the letters go out, ahead of the total. The total stays 2,
    // because the letters themselves were accepted.
    EXPECT_EQ(bbs.audit_calls(), (std::vector<std::string>{
                                     "audit_entry(\"Cannot open ZANTOK.LOG for append!\", \"\")",
                                     "audit_entry(\"Cannot open ZANTOK.LOG for append!\", \"\")",
                                     "audit_entry(\"ZANTOK: 2 Warning(s) Msg's Sent\", \"\")",
                                 }));
}

}  // namespace
}  // namespace zantok::testing
