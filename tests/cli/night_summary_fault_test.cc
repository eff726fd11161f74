// What the night's summary needs of the disk, under a limit on the size of the files zantok may
// write (a write past it fails for real): a preview takes no copy of the board, and a summary
// that cannot be spooled stops the night before anything of it is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/night.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temporary_directory_is.h"
#include "tests/support/zantok_child.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

// The demo board with 20,000 generated accounts, about one in eight due: its accounts.dat is
// several MiB.
class BigBoard : public ::testing::Test {
  protected:
    BigBoard() : bbs_(root_.path() / "bbs"), tmpdir_(temporary_.path()) {
        const CommandResult made = run_zantok({"init", dir(), "--accounts", "20000"});
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }

    std::string dir() const { return bbs_.string(); }
    std::vector<std::string> night(const std::string& date, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"nightly", "--dir",  dir(),     "--date",
                                         date,      "--time", "03:00:00"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static CommandResult limited(const std::vector<std::string>& args, uint64_t bytes) {
        ZantokChild child(args, {.file_size_limit = bytes});
        return child.finish();
    }

    TempDir root_;
    TempDir temporary_;
    fs::path bbs_;
    TemporaryDirectoryIs tmpdir_;
};

TEST_F(BigBoard, APreviewNeedsNoRoomForACopyOfTheBoard) {
    constexpr uint64_t limit = 2 * 1024 * 1024;
    ASSERT_GT(fs::file_size(bbs_ / "accounts.dat"), 2 * limit);
    const CommandResult free = run_zantok(night("2026-12-22", {"--dry-run"}));
    ASSERT_EQ(free.exit_code, 0) << free.err;
    ASSERT_THAT(free.out, ::testing::HasSubstr("letters would be sent; nothing was kept.\n"));

    const CommandResult hemmed_in = limited(night("2026-12-22", {"--dry-run"}), limit);
    EXPECT_EQ(hemmed_in.exit_code, 0) << hemmed_in.err;
    EXPECT_EQ(hemmed_in.out, free.out);
    EXPECT_TRUE(fs::is_empty(temporary_.path()));
}

// The night after the first holds back every user warned then: its list of them is longer than
// the limit, while the night writes nothing else that long. The list cannot be spooled, so the
// night is lost whole, says why, and counts as not run.
TEST_F(BigBoard, ASummaryThatCannotBeSpooledStopsTheNightBeforeAnythingOfItIsKept) {
    const CommandResult first = run_zantok(night("2026-12-22", {"--quiet"}));
    ASSERT_EQ(first.exit_code, 0) << first.err;
    auto before = directory_snapshot(bbs_);
    const size_t trail_before = AuditTrail::read_directory(bbs_).size();

    const CommandResult lost = limited(night("2026-12-23"), 16 * 1024);
    const std::string why = "the private file for the night's held-back users in " +
                            temporary_.path().string() + " cannot be written (File too large)";
    EXPECT_EQ(lost.exit_code, 1);
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err, "zantok: the night stopped and nothing of it was kept: " + why + "\n");
    auto after = directory_snapshot(bbs_);
    after.erase("AUDIT.LOG");
    before.erase("AUDIT.LOG");
    EXPECT_EQ(after, before) << "the ledger, the mail, the record of kept nights as they were";
    const std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs_);
    ASSERT_GT(trail.size(), trail_before);
    EXPECT_EQ(trail.back().summary, failed_night_summary);
    EXPECT_EQ(trail.back().detail, why);
    EXPECT_TRUE(fs::is_empty(temporary_.path()));

    // Not run: the same night, without --again, runs and says whom it held back.
    const CommandResult rerun = run_zantok(night("2026-12-23"));
    EXPECT_EQ(rerun.exit_code, 0) << rerun.err;
    EXPECT_THAT(rerun.out, ::testing::HasSubstr("Held back by the ledger ("));
}

}  // namespace
}  // namespace zantok::testing
