// zantok nightly and the imports while another process holds a BBS file: what each reports is
// what the files hold, and a night reported lost leaves nothing for its rerun to repeat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "tests/cli/night_bbs.h"
#include "tests/support/held_lock.h"

namespace zantok {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::HeldLock;
using testing::NightBbs;

// Runs the night and the imports as commands while a read lock sits on one BBS file, then checks
// that the exit code, the output and the stored records agree. Case tables name the locked file,
// how long the lock lasts and whether the work is to be kept. Both tests read the records first,
// run the command within the lock's scope, and afterwards compare the records with that first
// reading or look for what was added. The night is also run again for the same date, to see whom
// it still warns.
const std::string failed_summary = "ZANTOK: the night failed; nothing of it was kept";

std::vector<std::string> addressees(const json& letters) {
    std::vector<std::string> names;
    for (const auto& letter : letters) names.push_back(letter["to"]);
    return names;
}

// The letters of the mail store sent on date, by addressee.
std::map<std::string, int> letters_of_night(const json& mail, const json& date) {
    // operator[] starts a new addressee at 0, and a user without a letter that night has no entry.
    // Equality with a map of ones therefore rules out a missing letter, a second one and a letter
    // to someone not due.
    std::map<std::string, int> count;
    for (const auto& letter : mail)
        if (letter["date"] == date)
            ++count[letter["to"].get<std::string>()];
    return count;
}

std::vector<std::string> summaries(const std::vector<AuditEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.summary);
    return out;
}

// One lock on one file during the second night. letter_every_night also decides who is due then
// and whether the ledger gets entries, so it is off in the cases that lock the ledger.
struct NightCase {
    const char* name;
    std::string locked;       // the file another process reads all through the night
    bool letter_every_night;  // option 11
    HeldLock::Until until;    // held past the busy timeout, or let go once the night waits
    bool kept;                // what the night must report, and the files show
};

void PrintTo(const NightCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldNight : public ::testing::TestWithParam<NightCase> {};

// ALICE is warned on the first night; BOB falls due before the second, which another process
// holds a file of. CAROL is never due.
TEST_P(HeldNight, TheNightsReportAndTheFilesAgreeAndARerunWarnsEachDueUserOnce) {
    const NightCase& c = GetParam();
    NightBbs bbs({{11, c.letter_every_night ? "true" : "false"}});
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "CAROL", .days_left = 30, .credits = 900}});
    bbs.night("2026-03-01");
    // BOB is put in after the first night, so that night cannot have warned him and he is due on
    // the second with either setting. ALICE had her letter already and is due again only with
    // option 11 on.
    bbs.put({{.user_id = "BOB", .days_left = 3, .credits = 900}});
    const json mail_before = bbs.json_of("mail");
    const json ledger_before = bbs.json_of("ledger");
    const size_t trail_before = AuditTrail::read_directory(bbs.path()).size();
    const std::vector<std::string> due_tonight = c.letter_every_night
                                                     ? std::vector<std::string>{"ALICE", "BOB"}
                                                     : std::vector<std::string>{"BOB"};
    const std::vector<std::string> night2 = {"nightly",    "--dir",  bbs.dir(),  "--date",
                                             "2026-03-02", "--time", "02:00:00", "--json"};

    testing::CommandResult result;
    bool night_waited = false;
    {
        // The block holds the command and nothing else, so the files are read once the lock object
        // is gone. release() answers whether the night had to wait.
        HeldLock lock(bbs.path() / c.locked, HeldLock::Kind::read, c.until);
        result = testing::run_zantok(night2);
        night_waited = lock.release();
    }
    std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs.path());
    // An ASSERT, since the range below starts trail_before entries in and needs a trail at least
    // that long. With 3 entries before and 5 after, tonight holds the last 2.
    ASSERT_GT(trail.size(), trail_before);
    std::vector<AuditEntry> tonight(trail.begin() + static_cast<long>(trail_before), trail.end());

    if (!c.kept) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        // Looked for in the error output and in the last audit entry's detail, so that either one
        // alone names the file that stopped the night.
        const std::string locked = c.locked + " is locked by another process; waited 5 s";
        EXPECT_THAT(result.err,
                    HasSubstr("zantok: the night stopped and nothing of it was kept: "));
        EXPECT_THAT(result.err, HasSubstr(locked));
        EXPECT_EQ(bbs.json_of("mail"), mail_before);
        EXPECT_EQ(bbs.json_of("ledger"), ledger_before);
        // The module's count went with the night that was not kept; the failure is told.
        ASSERT_GE(tonight.size(), 1u);
        for (const AuditEntry& entry : tonight)
            EXPECT_THAT(entry.summary, ::testing::Not(HasSubstr("Warning(s) Msg's Sent")));
        EXPECT_EQ(tonight.back().summary, failed_summary);
        EXPECT_THAT(tonight.back().detail, HasSubstr(locked));

        json rerun = bbs.night("2026-03-02");
        EXPECT_EQ(addressees(rerun["letters"]), due_tonight);
        std::map<std::string, int> once;
        for (const auto& user : due_tonight) once[user] = 1;
        EXPECT_EQ(letters_of_night(bbs.json_of("mail"), rerun["date"]), once);
        // With option 11 off there is one entry for each user warned, ALICE on the first night and
        // BOB on this rerun. With it on the ledger stays empty.
        EXPECT_EQ(bbs.json_of("ledger").size(), c.letter_every_night ? 0u : 2u);
        return;
    }

    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Checked both ways: the account database case must report no wait, and the two cases let go
    // midway must report one, which shows that the night met the lock and did not simply run after
    // it was gone.
    EXPECT_EQ(night_waited, c.until != HeldLock::Until::released)
        << "the night did not wait for the lock, or waited for one it needed not";
    json night = json::parse(result.out);
    EXPECT_EQ(addressees(night["letters"]), due_tonight);
    json mail = bbs.json_of("mail");
    json stored_tonight = json::array();
    for (const auto& letter : mail)
        if (letter["date"] == night["date"])
            stored_tonight.push_back(letter);
    EXPECT_EQ(stored_tonight, night["letters"]);
    // The sizes must balance: with 1 entry before, 1 added and none removed, the ledger ends at 2.
    EXPECT_EQ(bbs.json_of("ledger").size(),
              ledger_before.size() + night["ledger_added"].size() - night["ledger_removed"].size());
    EXPECT_THAT(summaries(tonight), ::testing::Not(::testing::Contains(failed_summary)));
    // Silence on a second run can be expected only with option 11 off; with it on, ALICE and BOB
    // would be due again.
    if (!c.letter_every_night) {
        // One letter for the spell: the rerun of a kept night warns nobody again.
        json rerun = bbs.night("2026-03-02", {"--again"});
        EXPECT_EQ(rerun["letters"], json::array());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, HeldNight,
    ::testing::Values(NightCase{"MailStoreHeldPastTheBusyTimeout", "mail.dat", true,
                                HeldLock::Until::a_writer_gives_up, false},
                      NightCase{"LedgerHeldPastTheBusyTimeout", "zantok.dat", false,
                                HeldLock::Until::a_writer_gives_up, false},
                      // The night only reads the account database: a reader there stops nothing.
                      NightCase{"AccountDatabaseHeldPastTheBusyTimeout", "accounts.dat", false,
                                HeldLock::Until::released, true},
                      NightCase{"MailStoreLetGoOnceTheNightWaits", "mail.dat", true,
                                HeldLock::Until::a_writer_waits, true},
                      NightCase{"LedgerLetGoOnceTheNightWaits", "zantok.dat", false,
                                HeldLock::Until::a_writer_waits, true}),
    [](const ::testing::TestParamInfo<NightCase>& info) { return std::string(info.param.name); });

// verb picks the subcommand, names the CSV file and forms part of the expected messages. csv holds
// a single row, the one whose key is stored, so a kept import adds one record.
struct ImportCase {
    const char* name;
    std::string verb;    // accounts or classes
    std::string locked;  // the keyed file the import writes
    std::string csv;
    std::string stored;  // the key the import adds
    HeldLock::Until until;
    bool kept;
};

void PrintTo(const ImportCase& c, std::ostream* out) {
    *out << c.name;
}

class HeldImport : public ::testing::TestWithParam<ImportCase> {};

// The list command runs before and after the import, so the comparison is of records and not of
// the keyed file's bytes. A refused import must leave both listings equal; a kept one must add
// exactly one record.
TEST_P(HeldImport, IsRefusedWholeOrKeptWholeAndSaysWhich) {
    const ImportCase& c = GetParam();
    NightBbs bbs;
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});
    testing::TempDir files;
    const std::string csv = (files.path() / (c.verb + ".csv")).string();
    testing::write_text(csv, c.csv);
    auto listed = [&] {
        return json::parse(bbs.run({c.verb, "list", "--dir", bbs.dir(), "--json"}).out);
    };
    const json before = listed();

    testing::CommandResult result;
    bool import_waited = false;
    {
        HeldLock lock(bbs.path() / c.locked, HeldLock::Kind::read, c.until);
        result = testing::run_zantok({c.verb, "import", csv, "--dir", bbs.dir()});
        import_waited = lock.release();
    }
    const json after = listed();
    if (!c.kept) {
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, HasSubstr("zantok: " + c.verb + ".csv: nothing was imported; "));
        EXPECT_THAT(result.err, HasSubstr(c.locked + " is locked by another process; waited 5 s"));
        EXPECT_EQ(after, before);
        return;
    }
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(import_waited) << "the import did not wait for the lock";
    EXPECT_THAT(result.out, HasSubstr(c.verb + ".csv: 1 " + c.verb + " imported (1 added"));
    EXPECT_EQ(after.size(), before.size() + 1);
    // The quotes make the key match a whole JSON string; ZED without them would also be found
    // inside a longer word.
    EXPECT_THAT(after.dump(), HasSubstr("\"" + c.stored + "\""));
}

// ZED here and GOLD below must be new to the board: a key already there would be no addition, and
// the check on the listing's size would fail.
const std::string account_csv =
    "user_id,real_name,class,days_left,credits,keys,time_today\nZED,Zed Quarrington,PREMIUM,14,50,,"
    "0\n";
const std::string class_csv =
    "name,class_days,credit_bit,call_limit,day_limit,keys\nGOLD,60,0,-1,"
    "-1,\n";

INSTANTIATE_TEST_SUITE_P(
    EachFile, HeldImport,
    ::testing::Values(ImportCase{"AccountsHeldPastTheBusyTimeout", "accounts", "accounts.dat",
                                 account_csv, "ZED", HeldLock::Until::a_writer_gives_up, false},
                      ImportCase{"ClassesHeldPastTheBusyTimeout", "classes", "bbsclas.dat",
                                 class_csv, "GOLD", HeldLock::Until::a_writer_gives_up, false},
                      ImportCase{"AccountsLetGoOnceTheImportWaits", "accounts", "accounts.dat",
                                 account_csv, "ZED", HeldLock::Until::a_writer_waits, true},
                      ImportCase{"ClassesLetGoOnceTheImportWaits", "classes", "bbsclas.dat",
                                 class_csv, "GOLD", HeldLock::Until::a_writer_waits, true}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantok
