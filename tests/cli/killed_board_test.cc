// A running board whose night's process is killed: the board tries the night again, and the
// delivery log and the audit trail hold each kept letter's line and each kept night's count once,
// the night that was cut short told once, as the next try starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/host_clock.h"
#include "runtime/kept_nights.h"
#include "runtime/mail_store.h"
#include "runtime/nights_under_way.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/server_process.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto limit = 60s;  // a safety net only
constexpr int member_count = 3000;

bool night_marked(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path().filename().string().starts_with(night_marker_prefix))
            return true;
    return false;
}

// Every member is due a letter every night.
BbsContents busy_board() {
    BbsContents board{.prompts = {{11, "true"}}, .classes = {{.name = "FREE", .class_days = 30}}};
    for (int i = 0; i < member_count; ++i) {
        std::ostringstream user;
        user << "M" << std::setw(5) << std::setfill('0') << i;
        board.accounts.push_back(
            {.user_id = user.str(), .class_name = "FREE", .days_left = 3, .credits = 50});
    }
    return board;
}

// The board's night runs in a process of its own, a child of the board's: its id, once it runs.
std::optional<pid_t> child_of(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        char state = 0;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent)
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return std::nullopt;
}

TEST(KilledBoard, ABoardKilledInItsNightIsToldOnceAndItsLogsHoldWhatWasKept) {
    BbsDirectory bbs(busy_board());
    const CommandResult first = run_zantok({"nightly", "--dir", bbs.path().string(), "--date",
                                            "2026-12-21", "--time", "03:00:00", "--quiet"});
    ASSERT_EQ(first.exit_code, 0) << first.err;

    // A host minute a second, so that the night's next try comes five seconds after it failed.
    ServerProcess server(bbs.path(), {"--date", "2026-12-22", "--time", "02:59:59", "--night-at",
                                      "03:00", "--clock-rate", "60"});
    server.wait_for_line("the night begins", limit);
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::optional<pid_t> night;
    while (!(night = child_of(server.pid())) || !night_marked(bbs.path())) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the night never began";
        std::this_thread::sleep_for(1ms);
    }
    ::kill(*night, SIGKILL);
    const std::string outcome = server.wait_for_line("the night", limit);
    const bool kept_before_the_kill = outcome.find("the night: ") != std::string::npos;
    if (!kept_before_the_kill) {
        EXPECT_NE(outcome.find("is tried again in 5"), std::string::npos) << outcome;
        server.wait_for_line("the night: " + std::to_string(member_count) + " accounts read",
                             limit);
    }
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();

    const std::string log = read_text(bbs.path() / "ZANTOK.LOG");
    const std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs.path());
    EXPECT_FALSE(night_marked(bbs.path()));
    Runtime runtime(bbs.options());
    // The night of the date was kept once: by the board killed in it, or by the next.
    const std::optional<std::string> kept_at = kept_night_time(runtime, "2026-12-22");
    ASSERT_TRUE(kept_at.has_value());
    std::map<std::string, std::string> time_of_night = {{"2026-12-21", "03:00:00"},
                                                        {"2026-12-22", *kept_at}};
    std::string letters_logged;
    std::map<std::string, int> letters_of_night;
    for (const StoredLetter& letter : runtime.mail().letters()) {
        const std::string date = HostClock::date_string(letter.date);
        letters_logged += date + " " + time_of_night[date] + ": Warning message sent to " +
                          letter.addressee + ".\n";
        ++letters_of_night[date];
    }
    EXPECT_EQ(letters_of_night, (std::map<std::string, int>{{"2026-12-21", member_count},
                                                            {"2026-12-22", member_count}}));
    EXPECT_EQ(log, letters_logged);

    // The cut-short night is told by whichever of the board's processes starts first after it,
    // by then or as the next try does: dated no earlier than the night began (in the same host
    // second, when the kill comes at once; the clock counts whole seconds) and no later than
    // that try.
    std::vector<std::string> nights_told;
    for (const AuditEntry& entry : trail) {
        if (!entry.summary.starts_with("ZANTOK: "))
            continue;
        const bool interrupted = entry.summary.find("interrupted") != std::string::npos;
        if (interrupted) {
            EXPECT_GE(entry.time, "03:00:00");
            EXPECT_LE(entry.time, *kept_at);
        }
        nights_told.push_back(entry.date + " " + (interrupted ? "" : entry.time + " ") +
                              entry.summary);
    }
    const std::string count = " ZANTOK: " + std::to_string(member_count) + " Warning(s) Msg's Sent";
    std::vector<std::string> expected = {"2026-12-21 03:00:00" + count};
    if (!kept_before_the_kill)
        expected.push_back("2026-12-22 " + interrupted_night_summary({"2026-12-22", "03:00:00"}));
    expected.push_back("2026-12-22 " + *kept_at + count);
    EXPECT_EQ(nights_told, expected)
        << (kept_before_the_kill ? "kept before the kill" : "cut short, and tried again");
}

}  // namespace
}  // namespace zantok::testing
