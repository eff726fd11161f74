// zantok nightly on a disk that fills up: the night is reported lost, names the full disk and the
// file, keeps nothing, and its rerun on a disk with room warns each due user once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/small_disk.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

testing::CommandResult must_run(const std::vector<std::string>& args) {
    testing::CommandResult result = testing::run_zantok(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
}

std::map<std::string, int> letters_by_addressee(const json& mail, const json& date) {
    std::map<std::string, int> count;
    for (const auto& letter : mail)
        if (letter["date"] == date)
            ++count[letter["to"].get<std::string>()];
    return count;
}

TEST(FullDisk, ANightThatFillsTheDiskIsReportedLostAndKeepsNothing) {
    testing::TempDir scratch;
    const fs::path disk = scratch.path() / "disk";
    testing::SmallDisk small(disk, "2m");
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    const std::string bbs = (disk / "bbs").string();
    must_run({"init", bbs, "--accounts", "300"});
    // A letter to each due user every night, and no delivery log, so that the night's first
    // write that needs room is a letter's.
    std::string settings = testing::read_text(disk / "bbs" / "ZANTOK.MCV");
    for (auto [from, to] :
         {std::pair{"\n11 = false", "\n11 = true"}, std::pair{"\n9 = true", "\n9 = false"}}) {
        ASSERT_NE(settings.find(from), std::string::npos) << from;
        settings.replace(settings.find(from), std::strlen(from), to);
    }
    testing::write_text(disk / "bbs" / "ZANTOK.MCV", settings);
    json first = json::parse(
        must_run({"nightly", "--dir", bbs, "--date", "2026-03-01", "--time", "02:00:00", "--json"})
            .out);
    ASSERT_GT(first["letters"].size(), 0u);
    const json mail_before = json::parse(must_run({"mail", "--dir", bbs, "--json"}).out);

    small.fill();
    testing::CommandResult night = testing::run_zantok(
        {"nightly", "--dir", bbs, "--date", "2026-03-02", "--time", "02:00:00"});
    EXPECT_EQ(night.exit_code, 1);
    EXPECT_EQ(night.out, "");
    EXPECT_THAT(night.err, HasSubstr("zantok: the night stopped and nothing of it was kept: "));
    EXPECT_THAT(night.err, HasSubstr("the disk is full while writing mail.dat"));

    small.make_room();
    EXPECT_EQ(json::parse(must_run({"mail", "--dir", bbs, "--json"}).out), mail_before);
    // The trail took the failure's entry, or the message says it could not.
    std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs);
    const bool audited = !trail.empty() &&
                         trail.back().summary == "ZANTOK: the night failed; nothing of it was kept";
    if (audited)
        EXPECT_THAT(trail.back().detail, HasSubstr("the disk is full while writing mail.dat"));
    else
        EXPECT_THAT(night.err, HasSubstr("the audit trail could not record that the night failed"));

    json rerun = json::parse(
        must_run({"nightly", "--dir", bbs, "--date", "2026-03-02", "--time", "02:00:00", "--json"})
            .out);
    std::map<std::string, int> once;
    for (const auto& letter : first["letters"]) once[letter["to"].get<std::string>()] = 1;
    EXPECT_EQ(letters_by_addressee(json::parse(must_run({"mail", "--dir", bbs, "--json"}).out),
                                   rerun["date"]),
              once);
}

}  // namespace
}  // namespace zantok
