// One night per date: zantok nightly refuses a second night of a date that was kept, unless told
// --again; a night that was not kept does not count, a preview is never refused; --quiet for cron.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/night_bbs.h"
#include "tests/support/held_lock.h"
#include "tests/support/snapshot_changes.h"

namespace zantok {
namespace {

using nlohmann::json;
using testing::CommandResult;
using ::testing::HasSubstr;
using testing::HeldLock;
using testing::NightBbs;
using testing::run_zantok;
using ::testing::StartsWith;

// A letter every night (option 11): a second night of the same date would warn ALICE twice.
class NightOnce : public ::testing::Test {
  protected:
    NightOnce() : bbs_({{11, "true"}}) {
        bbs_.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
                  {.user_id = "CAROL", .days_left = 30, .credits = 900}});
    }

    CommandResult night(const std::string& date, const std::string& time,
                        std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"nightly", "--dir",  bbs_.dir(), "--date",
                                         date,      "--time", time};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_zantok(args);
    }

    // How many letters each user got on date.
    std::map<std::string, int> letters_of(const std::string& date) const {
        std::map<std::string, int> count;
        for (const auto& letter : bbs_.json_of("mail"))
            if (letter["date"] == date)
                ++count[letter["to"].get<std::string>()];
        return count;
    }

    static std::string refusal(const std::string& date, const std::string& time) {
        return "zantok: the night of " + date + " already ran at " + time +
               "; give --again to run it once more\n";
    }

    NightBbs bbs_;
};

TEST_F(NightOnce, TheSameDateTwiceIsRefusedWritingNothingAndAgainRunsIt) {
    ASSERT_EQ(night("2026-12-22", "03:00:01").exit_code, 0);
    const auto before = bbs_.snapshot();

    const CommandResult second = night("2026-12-22", "05:00:00");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, refusal("2026-12-22", "03:00:01"));
    // Not even the module's start-up entry in the audit trail.
    EXPECT_EQ(testing::changed_files(before, bbs_.snapshot()), std::vector<std::string>{});
    EXPECT_EQ(letters_of("2026-12-22"), (std::map<std::string, int>{{"ALICE", 1}}));

    const CommandResult again = night("2026-12-22", "06:00:00", {"--again"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_THAT(again.out, StartsWith("Night of 2026-12-22 06:00:00: 2 accounts read, 1 letter"));
    EXPECT_EQ(letters_of("2026-12-22"), (std::map<std::string, int>{{"ALICE", 2}}));
    // The record follows the last night kept of the date.
    EXPECT_EQ(night("2026-12-22", "07:00:00").err, refusal("2026-12-22", "06:00:00"));
}

TEST_F(NightOnce, EveryOtherDateIsANightOfItsOwn) {
    ASSERT_EQ(night("2026-12-22", "03:00:00").exit_code, 0);
    for (const char* date : {"2026-12-23", "2026-12-21", "2027-12-22", "2026-11-22"}) {
        SCOPED_TRACE(date);
        const CommandResult result = night(date, "03:00:00");
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(letters_of(date), (std::map<std::string, int>{{"ALICE", 1}}));
    }
}

// A night the host could not commit kept nothing, so it did not run: its rerun is no second
// night. Whichever file holds the commit up, the record of kept nights goes with the night.
TEST_F(NightOnce, ANightWhoseCommitFailedDoesNotCountAsRun) {
    ASSERT_EQ(night("2026-03-01", "02:00:00").exit_code, 0);
    for (const char* locked : {"mail.dat", "nights.dat"}) {
        SCOPED_TRACE(locked);
        const std::string date = std::string(locked) == "mail.dat" ? "2026-03-02" : "2026-03-03";
        CommandResult lost;
        {
            HeldLock lock(bbs_.path() / locked, HeldLock::Kind::read,
                          HeldLock::Until::a_writer_gives_up);
            lost = night(date, "02:00:00");
        }
        EXPECT_EQ(lost.exit_code, 1);
        EXPECT_THAT(lost.err, HasSubstr("the night stopped and nothing of it was kept: "));
        EXPECT_THAT(lost.err, HasSubstr(std::string(locked) + " is locked by another process"));
        EXPECT_EQ(letters_of(date), (std::map<std::string, int>{}));

        const CommandResult rerun = night(date, "02:30:00");
        EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
        EXPECT_EQ(letters_of(date), (std::map<std::string, int>{{"ALICE", 1}}));
    }
}

TEST_F(NightOnce, APreviewIsNeverRefusedAndCountsForNothing) {
    ASSERT_EQ(night("2026-12-22", "03:00:00").exit_code, 0);
    const CommandResult preview = night("2026-12-22", "04:00:00", {"--dry-run"});
    EXPECT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_THAT(preview.out, StartsWith("Preview of the night of 2026-12-22 04:00:00: "));

    // A preview of a night to come leaves it to run.
    ASSERT_EQ(night("2026-12-23", "01:00:00", {"--dry-run"}).exit_code, 0);
    const CommandResult real = night("2026-12-23", "03:00:00");
    EXPECT_EQ(real.exit_code, 0) << real.err;
    EXPECT_EQ(letters_of("2026-12-23"), (std::map<std::string, int>{{"ALICE", 1}}));
}

TEST_F(NightOnce, QuietPrintsNothingOnSuccessAndOnlyTheErrorOnFailure) {
    const CommandResult kept = night("2026-12-22", "03:00:00", {"--quiet"});
    EXPECT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(letters_of("2026-12-22"), (std::map<std::string, int>{{"ALICE", 1}}));

    const CommandResult refused = night("2026-12-22", "04:00:00", {"--quiet"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal("2026-12-22", "03:00:00"));

    // A night that cannot start: the prompt file is refused.
    bbs_.write_file("ZANTOK.MCV", "8 = 2000\n");
    const CommandResult failed = night("2026-12-23", "03:00:00", {"--quiet"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_THAT(failed.err, StartsWith("zantok: ZANTOK.MCV"));

    const CommandResult both = night("2026-12-23", "03:00:00", {"--quiet", "--json"});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_THAT(both.err, HasSubstr("zantok: nightly: --json excludes --quiet"));
}

}  // namespace
}  // namespace zantok
