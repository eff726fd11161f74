// zantok nightly --dry-run on the BBS itself: every file left byte for byte and none made, with
// or without a ledger and a mail store; the same summary as a real night on a copy of the board
// printed as a preview; the BBS's lock held all through, so that a writer beside it is refused at
// once; beside a writer at work, a copy that takes no lock of the writer's; a board whose write
// was cut short refused.
#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/letter_output.h"
#include "frame/module_reset.h"
#include "frame/startup.h"
#include "runtime/bbs_lock.h"
#include "sysop/night_report.h"
#include "sysop/preview.h"
#include "sysop/reason_telling_host.h"
#include "tests/cli/night_bbs.h"
#include "tests/cli/night_summary_today.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temporary_directory_is.h"
#include "tests/support/zantok_child.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string date = "2026-03-02";
const std::string time_of_night = "02:00:00";

std::vector<std::string> preview_args(const std::string& dir, bool json = false) {
    std::vector<std::string> args = {"nightly", "--dir",  dir,           "--date",
                                     date,      "--time", time_of_night, "--dry-run"};
    if (json)
        args.push_back("--json");
    return args;
}

// The preview printing every letter in full.
std::vector<std::string> every_letter_args(const std::string& dir) {
    std::vector<std::string> args = preview_args(dir);
    args.insert(args.end(), {"--all", "--letters"});
    return args;
}

// The preview as zantok printed it when it ran a real night on a private copy of the board: the
// night run on a copy (the module started through the host that tells each letter's reasons),
// and its report, held whole, printed as a preview.
struct TodaysPreview {
    std::string text;
    std::string json;
};

TodaysPreview todays_preview(const fs::path& bbs) {
    TempDir copy;
    copy_bbs_files(bbs, copy.path());
    RuntimeOptions options;
    options.directory = copy.path();
    options.date = date;
    options.time = time_of_night;
    Runtime runtime(options);
    ReasonTellingHost reasons(runtime);
    reset_module_to_loaded();
    runtime.start_module(&_INIT__ZANTOK, &reasons);
    NightOptions told;
    told.reasons = &reasons;
    const NightReport report = run_night(runtime, told);
    TodaysPreview printed;
    std::ostringstream text;
    whole_report::print_summary(text, runtime, report, {.dry_run = true},
                                date + " " + time_of_night);
    printed.text = text.str();
    std::ostringstream json;
    cli::print_json(json, whole_report::report_json(runtime, report, true, date, time_of_night));
    printed.json = json.str();
    runtime.shutdown_module();
    bind_module_host(nullptr);
    return printed;
}

// Tonight: ALICE has renewed (her entry goes), DAVE is still low (held back), ERIN holds the
// exemption key, FRANK is due for the first time, GINA is not due.
void put_tonights_accounts(const NightBbs& bbs) {
    bbs.put({{.user_id = "ALICE", .days_left = 30, .credits = 900},
             {.user_id = "DAVE", .days_left = 3, .credits = 50},
             {.user_id = "ERIN", .days_left = 2, .credits = 10, .keys = "NOWARN"},
             {.user_id = "FRANK", .days_left = 4, .credits = 700},
             {.user_id = "GINA", .days_left = 40, .credits = 2000}});
}

// A board whose last night warned ALICE, DAVE and ERIN.
void after_a_night(const NightBbs& bbs) {
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "DAVE", .days_left = 3, .credits = 50},
             {.user_id = "ERIN", .days_left = 2, .credits = 10}});
    bbs.night("2026-03-01");
}

TEST(NightPreview, LeavesEveryFileAsItWasAndPrintsWhatTodaysPreviewPrinted) {
    struct Case {
        const char* what;
        bool night_before;
        std::vector<std::string> removed;  // after the night before
        std::vector<std::string> absent;   // files the preview must not make
    };
    const Case cases[] = {
        {"a board that never had a night",
         false,
         {},
         {"zantok.dat", "mail.dat", "nights.dat", "ZANTOK.LOG", "AUDIT.LOG"}},
        {"a board after a night", true, {}, {}},
        {"a board without its ledger", true, {"zantok.dat"}, {"zantok.dat"}},
        {"a board without its mail store", true, {"mail.dat"}, {"mail.dat"}},
        {"a board without either", true, {"zantok.dat", "mail.dat"}, {"zantok.dat", "mail.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NightBbs bbs;
        if (c.night_before)
            after_a_night(bbs);
        for (const auto& name : c.removed) fs::remove(bbs.path() / name);
        put_tonights_accounts(bbs);
        TempDir temporary;
        TemporaryDirectoryIs tmpdir(temporary.path());
        const auto before = bbs.snapshot();
        for (const auto& name : c.absent) ASSERT_FALSE(before.contains(name)) << name;

        const CommandResult text = bbs.run(preview_args(bbs.dir()));
        const CommandResult json = bbs.run(preview_args(bbs.dir(), true));
        EXPECT_EQ(bbs.snapshot(), before);
        EXPECT_TRUE(fs::is_empty(temporary.path())) << "the preview left a file in $TMPDIR";

        const TodaysPreview today = todays_preview(bbs.path());
        EXPECT_EQ(text.out, today.text);
        EXPECT_EQ(json.out, today.json);
        // The board's own story: each kind of verdict is there.
        EXPECT_THAT(text.out, HasSubstr("  FRANK  \"Your account is running low\"  " + date + " " +
                                        time_of_night + "  flags 0  -- days 4 (threshold 7)\n"));
        EXPECT_THAT(text.out, HasSubstr("Exempt by key (1):\n  ERIN\n"));
    }
}

// 120 members due tonight: the preview of every letter in full prints far more than its output
// pipe holds, so that it waits, mid-night, until the test reads.
void put_many_due(const NightBbs& bbs) {
    std::vector<AccountFields> members;
    for (int i = 1; i <= 120; ++i)
        members.push_back(
            {.user_id = std::string("USER").append(std::to_string(1000 + i)), .days_left = 3});
    bbs.put(members);
}

// The refusal a writer gets while the process pid holds the BBS's lock, as it wrote the lock file.
std::string refusal_while(pid_t pid, const fs::path& directory) {
    const std::string held = read_text(directory / bbs_lock_file_name);
    const std::string pid_text = std::to_string(pid);
    EXPECT_THAT(held, StartsWith(std::string("pid ").append(pid_text).append("\nsince ")));
    return std::string("zantok: another zantok (pid ").append(pid_text) + ") is working on " +
           directory.string() + " since ";
}

TEST(NightPreview, HoldsTheBbsLockSoThatAWriterBesideItIsRefusedAtOnce) {
    NightBbs bbs;
    after_a_night(bbs);
    put_many_due(bbs);
    const std::string expected = bbs.run(every_letter_args(bbs.dir())).out;
    const auto before = bbs.snapshot();
    TempDir temporary;
    TemporaryDirectoryIs tmpdir(temporary.path());

    ZantokChild preview(every_letter_args(bbs.dir()));
    ASSERT_TRUE(preview.wait_until_its_output_waits()) << preview.finish().err;
    // Mid-night on the BBS itself, its transaction open: no copy of the board anywhere.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    const std::string refusal = refusal_while(preview.pid(), bbs.path());
    const std::vector<std::vector<std::string>> writers = {
        {"nightly", "--dir", bbs.dir(), "--date", date},
        {"start", "--dir", bbs.dir()},
        {"logon", "ALICE", "--dir", bbs.dir()},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer[0]);
        const CommandResult result = run_zantok(writer);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, StartsWith(refusal));
    }
    // Readers go on; a second preview, finding a writer mid-write, says so.
    EXPECT_EQ(run_zantok({"ledger", "--dir", bbs.dir()}).exit_code, 0);
    const CommandResult second = run_zantok(preview_args(bbs.dir()));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_THAT(second.err, StartsWith(refusal));
    EXPECT_THAT(second.err, HasSubstr(", in the middle of a write (mail.dat-journal); preview once "
                                      "it is done\n"));

    const CommandResult result = preview.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(bbs.snapshot(), before);
}

// Another zantok holds the lock, as a night does before its first write: the preview runs on a
// private copy, so the writer's commits find no lock of the preview's on the BBS's files.
TEST(NightPreview, BesideAWriterAtWorkRunsOnAPrivateCopyAndHoldsNothingOfTheBbs) {
    NightBbs bbs;
    after_a_night(bbs);
    put_many_due(bbs);
    const std::string expected = bbs.run(every_letter_args(bbs.dir())).out;
    TempDir temporary;
    TemporaryDirectoryIs tmpdir(temporary.path());

    BbsLock writer(bbs.path());
    ZantokChild preview(every_letter_args(bbs.dir()));
    ASSERT_TRUE(preview.wait_until_its_output_waits()) << preview.finish().err;
    EXPECT_FALSE(fs::is_empty(temporary.path())) << "the copy is in $TMPDIR";
    for (const char* file : {"accounts.dat", "zantok.dat", "mail.dat"}) {
        SCOPED_TRACE(file);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((bbs.path() / file).c_str(), &db), SQLITE_OK);
        // No waiting: a lock of the preview's would fail the write at once.
        sqlite3_busy_timeout(db, 0);
        EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; CREATE TABLE the_writer_was_here(x); COMMIT;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    const CommandResult result = preview.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "the copy is removed";
}

TEST(NightPreview, ABoardHoldingTheJournalOfAWriteCutShortIsRefusedAndLeftAsItWas) {
    struct Case {
        std::string journal;
        bool refused;
    };
    const Case cases[] = {
        {"mail.dat-journal", true},     {"zantok.dat-journal", true},
        {"accounts.dat-journal", true}, {"nights.dat-journal", true},
        {"mail.dat-wal", true},         {"passwords.dat-journal", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.journal);
        NightBbs bbs;
        after_a_night(bbs);
        bbs.write_file(c.journal, "bytes of a journal that no night of ours wrote");
        const auto before = bbs.snapshot();
        const CommandResult result = run_zantok(preview_args(bbs.dir()));
        if (c.refused) {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "zantok: " + bbs.dir() + " holds " + c.journal +
                                      ", the journal of a write that was cut short; preview once "
                                      "the host has recovered it (the next real night, or any "
                                      "zantok command that reads that file, does)\n");
        } else {
            EXPECT_EQ(result.exit_code, 0) << result.err;
        }
        EXPECT_EQ(bbs.snapshot(), before);
    }
}

}  // namespace
}  // namespace zantok::testing
