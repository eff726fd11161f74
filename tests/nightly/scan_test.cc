// The nightly walk: its calls in order, which accounts it judges, what it sends, counts and keeps.
#include "nightly/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nightly/dispatch.h"
#include "nightly/letter.h"
#include "runtime/audit_trail.h"
#include "sysop/night_report.h"
#include "tests/nightly/nightly_bbs.h"
#include "tests/support/loose_yes_host.h"

namespace zantok::testing {
namespace {

// The class is given no keys, so an account in it is exempt only through keys of its own. Its name
// leads the module to PREMIUM.LOW, which is missing unless a test adds it.
void add_premium(NightlyBbs& bbs) {
    bbs.add_class({.name = "PREMIUM", .class_days = 30});
}

// Due by her days, and exempt by the key she holds herself.
const AccountFields exempt_alice{
    .user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 50, .keys = "NOWARN"};

// The night's closing audit entry as the recorder writes it, with an empty detail: audit_count(2)
// gives audit_entry("ZANTOK: 2 Warning(s) Msg's Sent", "").
std::string audit_count(int count) {
    return "audit_entry(\"ZANTOK: " + std::to_string(count) + " Warning(s) Msg's Sent\", \"\")";
}

// The ledger's handle as the recorder shows it: the night closes it last.
std::string ledger_handle(NightlyBbs& bbs) {
    // Works only after a night has run; without a recorded close, at(0) throws and the test fails.
    return first_argument(bbs.recorder().calls_of({"close_database"}).at(0));
}

// The walk's own reads of the account database: the first, then each next one by its key.
std::vector<std::string> walk_reads(NightlyBbs& bbs) {
    // The second argument tells the reads apart: 12 is the first read and 8 the next one after a
    // key, while the lookups of classes and ledger entries use 5 and are left out. The read that
    // finds no further account counts too, so n accounts give n + 1 reads.
    std::vector<std::string> reads;
    for (const std::string& call : bbs.recorder().calls_of({"read_record"}))
        if (call.starts_with("read_record(0, 12,") || call.starts_with("read_record(0, 8,"))
            reads.push_back(call);
    return reads;
}

// One account due by the credit rule, no letter files, no ledger entry, option 9 no.
TEST(NightlyScan, OneDueAccountInTheOrderOfTheNight) {
    // With option 9 no, the night does not write to ZANTOK.LOG, which keeps those calls out of the
    // expected list.
    NightlyBbs bbs({{9, "false"}});
    add_premium(bbs);
    bbs.add_account({.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 30, .credits = 50});
    bbs.start();
    bbs.run_night();

    const std::string a = bbs.account_handle();
    const std::string c = bbs.class_handle();
    const std::string p = bbs.prompt_handle();
    // The handles are looked up after the night, because the ledger's is taken from the recorded
    // close.
    const std::string l = ledger_handle(bbs);
    // The class is looked up anew at three points of the judgement, so this group appears three
    // times below.
    const std::vector<std::string> class_read = {
        "select_database(" + c + ")", "read_record(0, 5, \"PREMIUM\")", "restore_database()"};
    // The ledger is opened before the first account is read, and the key test comes before any
    // other work on the account.
    std::vector<std::string> expected = {
        "open_database(\"zantok.dat\", 52, 0, 0)",
        "select_database(" + a + ")",
        "read_record(0, 12, -)",
        "restore_database()",
        "user_has_key(\"ALICE\", \"NOWARN\")",
    };
    auto add = [&](const std::vector<std::string>& calls) {
        expected.insert(expected.end(), calls.begin(), calls.end());
    };
    add(class_read);  // reconcile_ledger
    // ALICE has no ledger entry, so the reconciliation ends with this read and deletes nothing.
    add({"select_database(" + l + ")", "read_record(0, 5, \"ALICE\")", "restore_database()"});
    add(class_read);  // the credit rule
    // 50 credits are within the threshold of 100, so the credit rule opens the letter. PREMIUM.LOW
    // is missing, hence entry 17, and entry 19 follows it.
    add({"open_text_file(\"PREMIUM.LOW\", \"rt\")", "select_prompt_file(" + p + ")",
         "prompt_text(17)", "restore_prompt_file()", "select_prompt_file(" + p + ")",
         "prompt_text(19)", "restore_prompt_file()"});
    // 30 days are above the threshold of 7, so the rule ends after the class lookup and adds no
    // text.
    add(class_read);                    // the day rule
    // The ledger stays selected from the check for an earlier entry until the new one is inserted.
    // The insert comes after mail_submit, and the closing is added only once no entry has held the
    // letter back.
    add({"select_database(" + l + ")",  // record_warning
         "read_record(0, 5, \"ALICE\")", "select_prompt_file(" + p + ")", "prompt_text(20)",
         "restore_prompt_file()", "today()", "now()", "mail_init_work(buf)",
         "mail_check_addresses(buf, \"Sysop\", \"ALICE\", 0)",
         "mail_finish_addresses(buf, \"Sysop\", \"ALICE\", 0)",
         "mail_submit(buf, buf, \"OPENING17\nCREDITS19\nCLOSING20\n\", 0, 0, 0, 0)",
         "insert_record(\"ALICE\")", "restore_database()"});
    // The walk goes on from ALICE's key, finds no further account and ends. The ledger is closed
    // before the audit entry is written.
    add({"select_database(" + a + ")", "read_record(0, 8, \"ALICE\")", "restore_database()",
         "close_database(" + l + ")", audit_count(1)});
    // Compares the complete record, so one extra, missing or misplaced call fails the test.
    EXPECT_EQ(bbs.recorder().calls(), expected);
}

// With no account the walk ends at its first read: no key test and no class lookup, yet the audit
// entry is still written, with a count of 0.
TEST(NightlyScan, EmptyAccountDatabaseOpensAndClosesTheLedgerAndReportsNone) {
    NightlyBbs bbs;
    bbs.start();
    bbs.run_night();

    const std::string a = bbs.account_handle();
    EXPECT_EQ(bbs.recorder().calls(), (std::vector<std::string>{
                                          "open_database(\"zantok.dat\", 52, 0, 0)",
                                          "select_database(" + a + ")",
                                          "read_record(0, 12, -)",
                                          "restore_database()",
                                          "close_database(" + ledger_handle(bbs) + ")",
                                          audit_count(0),
                                      }));
}

TEST(NightlyScan, VisitsEveryAccountOnceInUserIdOrder) {
    NightlyBbs bbs;
    add_premium(bbs);
    // Stored out of order, so that a walk in order of storage would differ from one in order of
    // user-id.
    for (const char* user : {"DAVE", "ALICE", "CAROL", "BOB"})
        bbs.add_account({.user_id = user, .class_name = "PREMIUM", .days_left = 5, .credits = 50});
    bbs.start();
    bbs.run_night();

    // Each next read starts from the key of the account just visited. The read after DAVE finds
    // nothing and ends the walk.
    EXPECT_EQ(walk_reads(bbs), (std::vector<std::string>{
                                   "read_record(0, 12, -)",
                                   "read_record(0, 8, \"ALICE\")",
                                   "read_record(0, 8, \"BOB\")",
                                   "read_record(0, 8, \"CAROL\")",
                                   "read_record(0, 8, \"DAVE\")",
                               }));
    EXPECT_EQ(bbs.recorder().calls_of({"user_has_key"}), (std::vector<std::string>{
                                                             "user_has_key(\"ALICE\", \"NOWARN\")",
                                                             "user_has_key(\"BOB\", \"NOWARN\")",
                                                             "user_has_key(\"CAROL\", \"NOWARN\")",
                                                             "user_has_key(\"DAVE\", \"NOWARN\")",
                                                         }));
    // The letters go out during the walk, so they are stored in the same order as the accounts are
    // visited.
    std::vector<std::string> addressees;
    for (const StoredLetter& letter : bbs.runtime().mail().letters())
        addressees.push_back(letter.addressee);
    EXPECT_EQ(addressees, (std::vector<std::string>{"ALICE", "BOB", "CAROL", "DAVE"}));
    EXPECT_EQ(bbs.audit_calls().back(), audit_count(4));
}

// ALICE holds the key herself, CAROL through her class; both are due and have entries that a
// reconciliation would remove.
TEST(NightlyScan, ExemptAccountsAreLeftWhollyAlone) {
    NightlyBbs bbs;
    add_premium(bbs);
    // CAROL's own record lists no key; this class gives it to her.
    bbs.add_class({.name = "VIP", .class_days = 30, .keys = "NOWARN"});
    bbs.add_account(exempt_alice);
    bbs.add_account({.user_id = "BOB", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
    bbs.add_account({.user_id = "CAROL", .class_name = "VIP", .days_left = 5, .credits = 50});
    // The class in the entry, OTHER, differs from the account's, which is what would make the
    // reconciliation delete it.
    bbs.seed_entry({"ALICE", "OTHER", 1, 1});
    bbs.seed_entry({"CAROL", "OTHER", 1, 1});
    bbs.start();
    bbs.run_night();

    const std::string a = bbs.account_handle();
    const std::vector<std::string>& calls = bbs.recorder().calls();
    ASSERT_GE(calls.size(), 9u);
    // ALICE's key test is followed at once by the next read of the walk. Any lookup of her class
    // or ledger entry would show between the two.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 9),
              (std::vector<std::string>{
                  "open_database(\"zantok.dat\", 52, 0, 0)",
                  "select_database(" + a + ")",
                  "read_record(0, 12, -)",
                  "restore_database()",
                  "user_has_key(\"ALICE\", \"NOWARN\")",
                  "select_database(" + a + ")",
                  "read_record(0, 8, \"ALICE\")",
                  "restore_database()",
                  "user_has_key(\"BOB\", \"NOWARN\")",
              }));
    // The same check for CAROL at the end of the record: nothing lies between her key test and the
    // read that ends the walk.
    const std::vector<std::string> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "user_has_key(\"CAROL\", \"NOWARN\")",
                        "select_database(" + a + ")",
                        "read_record(0, 8, \"CAROL\")",
                        "restore_database()",
                        "close_database(" + ledger_handle(bbs) + ")",
                        audit_count(1),
                    }));
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "OTHER", 1, 1}));
    EXPECT_EQ(bbs.stored_entry("CAROL"), (LedgerEntry{"CAROL", "OTHER", 1, 1}));
    // BOB, due and not exempt, is the control: he gets an entry with his class, days and credits
    // of tonight.
    EXPECT_EQ(bbs.stored_entry("BOB"), (LedgerEntry{"BOB", "PREMIUM", 5, 50}));
    ASSERT_EQ(bbs.runtime().mail().letters().size(), 1u);
    EXPECT_EQ(bbs.runtime().mail().letters()[0].addressee, "BOB");
}

TEST(NightlyScan, EveryAccountExemptSendsNothingAndChangesNothing) {
    NightlyBbs bbs;
    add_premium(bbs);
    // Both accounts would be due by either rule, so the key is the one thing that holds their
    // letters back.
    for (const char* user : {"ALICE", "BOB"})
        bbs.add_account({.user_id = user,
                         .class_name = "PREMIUM",
                         .days_left = 5,
                         .credits = 50,
                         .keys = "NOWARN"});
    bbs.start();
    bbs.run_night();

    // mail_init_work is the first mail call for a letter, so its absence shows that no mailing was
    // even begun.
    EXPECT_TRUE(
        bbs.recorder().calls_of({"insert_record", "delete_record", "mail_init_work"}).empty());
    EXPECT_EQ(bbs.audit_calls(), (std::vector<std::string>{audit_count(0)}));
}

// Option 11 yes: ALICE is written to each night and never entered; BOB's stale entry still goes.
TEST(NightlyScan, EveryNightModeSendsEachNightAndAddsNoEntries) {
    NightlyBbs bbs({{11, "true"}});
    add_premium(bbs);
    bbs.add_account({.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
    // BOB is above both thresholds, so no letter is due to him and the nights can only remove his
    // entry.
    bbs.add_account({.user_id = "BOB", .class_name = "PREMIUM", .days_left = 30, .credits = 500});
    bbs.seed_entry({"BOB", "OTHER", 5, 50});
    bbs.start();
    bbs.run_night();
    // The second night would be held back by an entry from the first. In this mode none was added,
    // so ALICE gets a second letter.
    bbs.run_night();

    EXPECT_EQ(bbs.runtime().mail().letters("ALICE").size(), 2u);
    EXPECT_EQ(bbs.audit_calls(), (std::vector<std::string>{audit_count(1), audit_count(1)}));
    EXPECT_TRUE(bbs.recorder().calls_of({"insert_record"}).empty());
    // ALICE has no entry although two letters went to her; BOB's was removed even though the mode
    // adds none.
    EXPECT_EQ(bbs.stored_entry("ALICE"), std::nullopt);
    EXPECT_EQ(bbs.stored_entry("BOB"), std::nullopt);
}

// The walk through the nights of one user, with 7 days and 500 credits as thresholds.
TEST(NightlyScan, OneUserIsWarnedOncePerSpell) {
    // Option 5 is the credit threshold. At 500, the 200 and 180 credits below are low and 900 is
    // not.
    NightlyBbs bbs({{5, "500"}});
    add_premium(bbs);
    bbs.add_file("PREMIUM.LOW", "Premium text\n");
    // Stores ALICE again under the same user-id with the days and credits that the next night is
    // to find.
    auto alice = [&](uint16_t days, int32_t credits) {
        bbs.add_account(
            {.user_id = "ALICE", .class_name = "PREMIUM", .days_left = days, .credits = credits});
    };
    alice(5, 200);
    bbs.start();

    bbs.run_night();
    std::vector<StoredLetter> letters = bbs.runtime().mail().letters();
    ASSERT_EQ(letters.size(), 1u);
    // Both rules hold at 5 days and 200 credits. There is no DAY5.LOW, so the day text is entry
    // 18.
    EXPECT_EQ(letters[0].body, "\nPremium text\nCREDITS19\nDAYS18\nCLOSING20\n");
    EXPECT_EQ(letters[0].topic, "Your account is running low");
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "PREMIUM", 5, 200}));
    EXPECT_EQ(bbs.audit_calls().back(), audit_count(1));

    alice(4, 180);  // still low: held back by the entry
    bbs.run_night();
    EXPECT_EQ(bbs.runtime().mail().letters().size(), 1u);
    // The entry keeps the 5 days and 200 credits of the night the letter was sent; a night that is
    // held back does not bring it up to date.
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "PREMIUM", 5, 200}));
    EXPECT_EQ(bbs.audit_calls().back(), audit_count(0));

    alice(30, 900);  // renewed: the entry goes, nothing is due
    bbs.run_night();
    EXPECT_EQ(bbs.runtime().mail().letters().size(), 1u);
    // 30 days and 900 credits are above both thresholds, which ends the spell. Removing the entry
    // is what allows a letter in the next one.
    EXPECT_EQ(bbs.stored_entry("ALICE"), std::nullopt);
    EXPECT_EQ(bbs.audit_calls().back(), audit_count(0));

    alice(3, 900);  // low again: a new spell
    bbs.run_night();
    letters = bbs.runtime().mail().letters();
    ASSERT_EQ(letters.size(), 2u);
    // With 900 credits only the day rule holds, so the credit text is absent this time.
    EXPECT_EQ(letters[1].body, "\nPremium text\nDAYS18\nCLOSING20\n");
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "PREMIUM", 3, 900}));

    // Read after the nights and expected in both log lines, so the check relies on the runtime's
    // clock giving the same date and time texts throughout.
    const std::string date = bbs.runtime().date_text(bbs.runtime().today());
    const std::string time = bbs.runtime().time_text(bbs.runtime().now());
    const std::string line = date + " " + time + ": Warning message sent to ALICE.\n";
    // Four nights leave two lines: the night that was held back and the night after the renewal
    // log nothing.
    EXPECT_EQ(read_text(bbs.directory() / "ZANTOK.LOG"), line + line);
}

// An entry the reconciliation removes tonight does not hold back tonight's letter.
TEST(NightlyScan, EntryForgottenTonightLetsTonightsLetterGo) {
    NightlyBbs bbs;
    add_premium(bbs);
    bbs.add_account({.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
    // The entry's days and credits are low as well, so it is the class, BASIC against PREMIUM,
    // that makes it stale.
    bbs.seed_entry({"ALICE", "BASIC", 2, 10});
    bbs.start();
    bbs.run_night();

    EXPECT_EQ(bbs.runtime().mail().letters().size(), 1u);
    EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "PREMIUM", 5, 50}));
    // One deletion, one letter and one insertion. The reconciliation has to come before the check
    // for an earlier entry, or the old entry would hold the letter back.
    EXPECT_EQ(bbs.recorder().calls_of({"delete_record", "mail_submit", "insert_record"}).size(),
              3u);
}

// More letters in one night than 16 bits hold, signed or not: a signed 16-bit count has wrapped
// to negative from the 32,768th letter on, an unsigned one back to 0 at the 65,536th.
TEST(NightlyScan, ANightOfMoreLettersThanSixteenBitsHoldIsCountedExactly) {
    // This is 65536 + 100, so a count kept in 16 bits would end at a plausible but wrong 100.
    constexpr int32_t due_accounts = 65'636;
    // Option 9 no spares the run a log line for each of these letters.
    NightlyBbs bbs({{9, "false"}});
    add_premium(bbs);
    bbs.add_accounts("USER", due_accounts, "PREMIUM", 30, 50);
    bbs.start();
    // The host alone, without the recorder: a record of every call of such a night is not needed.
    bind_module_host(&bbs.runtime());

    NightReport report = zantok::run_night(bbs.runtime());

    const std::string summary = "ZANTOK: 65636 Warning(s) Msg's Sent";
    // The number is checked in the module's own counter, in the report and in the audit text,
    // since each of them could be cut short separately.
    EXPECT_EQ(letters_sent, due_accounts);
    EXPECT_EQ(report.accounts_read, due_accounts);
    EXPECT_EQ(report.letters.size(), static_cast<size_t>(due_accounts));
    ASSERT_EQ(report.audit.size(), 1u);
    EXPECT_EQ(report.audit[0].summary, summary);
    EXPECT_EQ(report.audit[0].detail, "");
    // Reads the trail back from the BBS directory, so the exact number must also have reached the
    // stored entry and not just the report.
    const std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs.directory());
    ASSERT_FALSE(trail.empty());
    EXPECT_EQ(trail.back().summary, summary);
}

// The keyed reads and the key test promise non-zero, not 1, for yes. ALICE holds the key, BOB's
// entry is of another class, CAROL's holds her back, DAVE has none: the night is the same
// whatever non-zero value the host gives.
TEST(NightlyScan, AnyNonZeroAnswerOfTheHostCountsAsYes) {
    // A test for exactly 1 would fail with 2 and -1, and a test for a positive value would fail
    // with -1.
    for (int16_t yes : {int16_t{1}, int16_t{2}, int16_t{-1}}) {
        SCOPED_TRACE("yes is " + std::to_string(yes));
        NightlyBbs bbs;
        add_premium(bbs);
        bbs.add_account(exempt_alice);
        bbs.add_account({.user_id = "BOB", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
        bbs.add_account(
            {.user_id = "CAROL", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
        bbs.add_account(
            {.user_id = "DAVE", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
        // Both entries are of another class, but only BOB's may be replaced: ALICE's key stops the
        // night before her entry is looked at.
        bbs.seed_entry({"ALICE", "OTHER", 1, 1});
        bbs.seed_entry({"BOB", "OTHER", 1, 1});
        // Same class and still low, so this entry stays and holds CAROL's letter back.
        bbs.seed_entry({"CAROL", "PREMIUM", 4, 40});
        bbs.start();
        LooseYesHost loose(bbs.tap(), yes);
        // Bound after start(), which had bound the tap. The calls still pass through the tap to
        // the recorder, so the checks below see them.
        bind_module_host(&loose);

        bbs.run_night();
        // The loose host is destroyed at the end of this pass, so the module must be bound to the
        // tap again before then, or it would keep a pointer to a dead object.
        bind_module_host(&bbs.tap());

        std::vector<std::string> addressees;
        for (const StoredLetter& letter : bbs.runtime().mail().letters())
            addressees.push_back(letter.addressee);
        EXPECT_EQ(addressees, (std::vector<std::string>{"BOB", "DAVE"}));
        // Four accounts and the last read that finds none. Its zero answer must still mean no, or
        // the walk would not end here.
        EXPECT_EQ(walk_reads(bbs).size(), 5u);
        EXPECT_EQ(bbs.stored_entry("ALICE"), (LedgerEntry{"ALICE", "OTHER", 1, 1}));
        EXPECT_EQ(bbs.stored_entry("BOB"), (LedgerEntry{"BOB", "PREMIUM", 5, 50}));
        EXPECT_EQ(bbs.stored_entry("CAROL"), (LedgerEntry{"CAROL", "PREMIUM", 4, 40}));
        EXPECT_EQ(bbs.stored_entry("DAVE"), (LedgerEntry{"DAVE", "PREMIUM", 5, 50}));
        EXPECT_EQ(bbs.audit_calls(), (std::vector<std::string>{audit_count(2)}));
    }
}

// Class "../../x" names "../../x.LOW": the host refuses the name, whatever lies there.
TEST(NightlyScan, ClassNameCannotReachAFileOutsideTheDirectory) {
    NightlyBbs bbs;
    // The name has exactly seven characters, so it goes into the file name uncut.
    bbs.add_class({.name = "../../x", .class_days = 30});
    bbs.add_account({.user_id = "ALICE", .class_name = "../../x", .days_left = 30, .credits = 50});
    // Placed where the path would lead, two levels above the BBS directory, so that a host that
    // followed it would put "outside" into the letter.
    write_text(bbs.outside() / "x.LOW", "outside\n");
    // A file of the same last name inside the directory, to show that the path is not simply
    // stripped down to x.LOW either.
    bbs.add_file("x.LOW", "inside\n");
    bbs.start();
    bbs.run_night();

    // The module passes the name on unchanged, and the refusal comes from the host. The only other
    // open is that of the log.
    EXPECT_EQ(bbs.recorder().calls_of({"open_text_file"}),
              (std::vector<std::string>{"open_text_file(\"../../x.LOW\", \"rt\")",
                                        "open_text_file(\"ZANTOK.LOG\", \"at\")"}));
    ASSERT_EQ(bbs.runtime().mail().letters().size(), 1u);
    // A refused name counts as a missing class file: entry 17 opens the letter, and neither file's
    // text is in it.
    EXPECT_EQ(bbs.runtime().mail().letters()[0].body, "OPENING17\nCREDITS19\nCLOSING20\n");
}

}  // namespace
}  // namespace zantok::testing
