// zantok nightly on a BBS whose text files cannot be written: a directory in ZANTOK.LOG's or
// AUDIT.LOG's place, which fails for root as well. What the command reports and what the files
// hold must agree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "tests/cli/night_bbs.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::NightBbs;

std::vector<std::string> summaries(const fs::path& directory) {
    std::vector<std::string> all;
    for (const AuditEntry& entry : AuditTrail::read_directory(directory))
        all.push_back(entry.summary);
    return all;
}

// The delivery log is not the night's data: each letter still counts, the trail says per letter
// that the log could not be opened, and the night is kept.
TEST(TextFileFailure, ALogThatCannotBeOpenedStillKeepsTheNightAndIsAuditedPerLetter) {
    NightBbs bbs;
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "BOB", .days_left = 3, .credits = 900},
             {.user_id = "CAROL", .days_left = 30, .credits = 900}});
    fs::create_directory(bbs.path() / "ZANTOK.LOG");

    const json night = bbs.night("2026-03-01");
    EXPECT_EQ(night["letters_sent"], 2);
    EXPECT_EQ(bbs.json_of("mail").size(), 2u);
    EXPECT_EQ(bbs.json_of("ledger").size(), 2u);
    const std::vector<std::string> trail = summaries(bbs.path());
    EXPECT_EQ(std::count(trail.begin(), trail.end(), "Cannot open ZANTOK.LOG for append!"), 2);
    EXPECT_THAT(trail, ::testing::Contains("ZANTOK: 2 Warning(s) Msg's Sent"));
    EXPECT_TRUE(fs::is_directory(bbs.path() / "ZANTOK.LOG"));
    // The night counts as run: the same date again is refused.
    const testing::CommandResult again = testing::run_zantok(
        {"nightly", "--dir", bbs.dir(), "--date", "2026-03-01", "--time", "02:00:00"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_THAT(again.err, HasSubstr("already ran"));
}

// The module's start-up writes the trail's first entry, so a trail that cannot be opened stops
// the module before the night: the command fails naming AUDIT.LOG, nothing of the night is
// stored, and once the trail is mended the same night runs as if it never had.
TEST(TextFileFailure, AnAuditTrailThatCannotBeOpenedStopsTheNightBeforeAnythingIsStored) {
    NightBbs bbs;
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "BOB", .days_left = 30, .credits = 900}});
    const fs::path trail = bbs.path() / AuditTrail::file_name;
    fs::create_directory(trail);

    const testing::CommandResult failed = testing::run_zantok(
        {"nightly", "--dir", bbs.dir(), "--date", "2026-03-01", "--time", "02:00:00"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.out, "") << "no summary may read as a night that ran";
    EXPECT_THAT(failed.err, HasSubstr("AUDIT.LOG cannot be opened for appending"));
    EXPECT_EQ(bbs.json_of("mail"), json::array());
    EXPECT_EQ(bbs.json_of("ledger"), json::array());
    EXPECT_FALSE(fs::exists(bbs.path() / "ZANTOK.LOG"));

    fs::remove(trail);
    const json night = bbs.night("2026-03-01");
    EXPECT_EQ(night["letters_sent"], 1);
    EXPECT_EQ(bbs.json_of("mail").size(), 1u);
}

}  // namespace
}  // namespace zantok
