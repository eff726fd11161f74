// Where a call ends, to the host second: at the class's call limit, at the day's, when the
// credits run out, when the caller has been idle; and a caller just short of each stays on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_records.h"
#include "tests/support/case_names.h"
#include "tests/support/logon_steps.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto limit = 60s;

struct LimitCase {
    const char* what;
    ClassFields klass;
    int32_t credits;
    int32_t time_today;
    std::vector<std::string> args;
    // How the call ends, and after how many seconds of it; nullopt: still on after stays_for.
    std::optional<std::string> why;
    int64_t seconds = 0;
    int64_t stays_for = 0;
    // A key every this many host seconds (0: none after the password).
    int64_t key_every = 0;
};

ClassFields limited(int16_t call_limit, int16_t day_limit) {
    return {.name = "LIMITED", .class_days = 30, .call_limit = call_limit, .day_limit = day_limit};
}

const LimitCase limit_cases[] = {
    {"the call limit", limited(2, -1), 5000, 0, {}, "time up", 120},
    {"the day limit", limited(-1, 10), 5000, 8 * 60, {}, "time up", 120},
    {"a second of the day left at logon", limited(-1, 10), 5000, 10 * 60 - 1, {}, "time up", 1},
    {"credits for two and a half minutes", limited(-1, -1), 25, 0, {}, "credits out", 180},
    {"credits for three minutes and one credit", limited(-1, -1), 31, 0, {}, "credits out", 240},
    {"a board that charges nothing",
     limited(-1, -1),
     0,
     0,
     {"--charge-rate", "0"},
     std::nullopt,
     0,
     300},
    {"idle", limited(-1, -1), 5000, 0, {"--idle-minutes", "2"}, "idle", 120},
    {"a key each minute and a half",
     limited(-1, -1),
     5000,
     0,
     {"--idle-minutes", "2"},
     std::nullopt,
     0,
     300,
     90},
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.what;
}

class CallLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CallLimits, TheCallEndsAtItsLimitAndNotASecondBefore) {
    const LimitCase& c = GetParam();
    AccountFields caller = {.user_id = "CALLER",
                            .real_name = "A Caller",
                            .class_name = "LIMITED",
                            .days_left = 30,
                            .credits = c.credits,
                            .time_today = c.time_today};
    BbsDirectory bbs({.classes = {c.klass}, .accounts = {caller}});
    Credentials(bbs.path()).set_password("CALLER", "caller-secret");
    // 60 host seconds to the real one: the password's hash takes a host second or two.
    std::vector<std::string> args = {"--clock-rate",   "60",     "--json",
                                     "--idle-minutes", "600",    "--date",
                                     "2026-12-22",     "--time", "12:00:00"};
    for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
        auto given = std::find(args.begin(), args.end(), c.args[i]);
        if (given != args.end())
            *(given + 1) = c.args[i + 1];
        else
            args.insert(args.end(), {c.args[i], c.args[i + 1]});
    }
    ServerProcess server(bbs.path(), args);
    TelnetClient line(server.port());
    answer_logon_prompts(line, "CALLER", "caller-secret");
    server.wait_for_line("\"event\":\"logon\"", limit);

    if (c.why) {
        const nlohmann::json logoff =
            nlohmann::json::parse(server.wait_for_line("\"event\":\"logoff\"", limit));
        EXPECT_EQ(logoff["why"], *c.why);
        if (*c.why == "idle") {
            // The idle time runs from the password's last key, before the logon that the call's
            // seconds count from by the host seconds of the password's check (a few, or a few
            // dozen on a loaded machine).
            EXPECT_LE(logoff["seconds"].get<int64_t>(), c.seconds);
            EXPECT_GE(logoff["seconds"].get<int64_t>(), c.seconds - 30);
        } else {
            EXPECT_EQ(logoff["seconds"], c.seconds);
        }
        EXPECT_TRUE(line.closed_by_server(limit));
        if (*c.why == "credits out") {
            RuntimeOptions options = bbs.options();
            Runtime runtime(options);
            EXPECT_EQ(stored_account(runtime, "CALLER")->credits, 0)
                << "the last minute takes what is left, and no more";
        }
        return;
    }
    // Still on after stays_for host seconds, typing a key as the case says.
    const auto real = std::chrono::milliseconds(c.stays_for * 1000 / 60);
    const auto step = c.key_every > 0 ? std::chrono::milliseconds(c.key_every * 1000 / 60) : real;
    for (auto waited = 0ms; waited < real; waited += step) {
        std::this_thread::sleep_for(step);
        if (c.key_every > 0)
            line.send_raw(" \x7f");  // a key, taken back at once
    }
    line.send_line("w");
    line.read_until("Your choice: ", limit);
    for (const std::string& view_line : server.lines())
        EXPECT_THAT(view_line, ::testing::Not(HasSubstr("\"event\":\"logoff\"")));
}

INSTANTIATE_TEST_SUITE_P(Limits, CallLimits, ::testing::ValuesIn(limit_cases), NamedByWhat());

struct LogonCase {
    const char* what;
    ClassFields klass;
    int32_t credits;
    int32_t time_today;
    bool goes_on;
    const char* why;  // the logoff's, when the call cannot go on
};

// At logon: the day's limit reached, or no credits on a board that charges, ends the call after
// the logon check; a second or a credit left lets the caller on.
const LogonCase logon_cases[] = {
    {"no time left today", limited(-1, 10), 5000, 10 * 60, false, "time up"},
    {"a call limit of none at all", limited(0, -1), 5000, 0, false, "time up"},
    {"a second left today", limited(-1, 10), 5000, 10 * 60 - 1, true, nullptr},
    {"no credits left", limited(-1, -1), 0, 0, false, "credits out"},
    {"credits below nothing", limited(-1, -1), -45, 0, false, "credits out"},
    {"a credit left", limited(-1, -1), 1, 0, true, nullptr},
};

void PrintTo(const LogonCase& c, std::ostream* out) {
    *out << c.what;
}

class LogonLimits : public ::testing::TestWithParam<LogonCase> {};

TEST_P(LogonLimits, ACallerWhoCanUseNothingOfTheCallIsToldAfterTheLogonCheck) {
    const LogonCase& c = GetParam();
    BbsDirectory bbs({.classes = {c.klass},
                      .accounts = {{.user_id = "CALLER",
                                    .real_name = "A Caller",
                                    .class_name = "LIMITED",
                                    .days_left = 30,
                                    .credits = c.credits,
                                    .time_today = c.time_today}}});
    Credentials(bbs.path()).set_password("CALLER", "caller-secret");
    ServerProcess server(bbs.path(), {"--json", "--date", "2026-12-22", "--time", "12:00:00"});
    TelnetClient line(server.port());
    answer_logon_prompts(line, "CALLER", "caller-secret");
    server.wait_for_line("\"event\":\"logon\"", limit);
    if (c.goes_on) {
        line.read_until("Your choice: ", limit);
        return;
    }
    const std::string seen = line.read_until("Please call again", limit);
    EXPECT_THAT(seen, ::testing::Not(HasSubstr("Your choice: "))) << "no menu for this call";
    EXPECT_TRUE(line.closed_by_server(limit));
    const nlohmann::json logoff =
        nlohmann::json::parse(server.wait_for_line("\"event\":\"logoff\"", limit));
    EXPECT_EQ(logoff["why"], c.why);
    EXPECT_EQ(logoff["credits_charged"], 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, LogonLimits, ::testing::ValuesIn(logon_cases), NamedByWhat());

// The logoff check reads the account as the call left it: 101 credits at logon (one above the
// threshold of 100, so no warning then), 91 after a charged minute, which the check warns of.
TEST(LogoffFigures, TheLogoffWarningShowsWhatTheCallLeft) {
    BbsDirectory bbs({.prompts = {{22, "\"CREDITS22 {ZANCLCRED} left\""}},
                      .classes = {limited(-1, -1)},
                      .accounts = {{.user_id = "NATE",
                                    .real_name = "Nate",
                                    .class_name = "LIMITED",
                                    .days_left = 30,
                                    .credits = 101}}});
    Credentials(bbs.path()).set_password("NATE", "nate-secret");
    ServerProcess server(bbs.path(), {"--json", "--date", "2026-12-22", "--time", "12:00:00",
                                      "--clock-rate", "60", "--charge-rate", "10"});
    TelnetClient line(server.port());
    answer_logon_prompts(line, "NATE", "nate-secret");
    const std::string at_logon = line.read_until("Your choice: ", limit);
    EXPECT_THAT(at_logon, ::testing::Not(HasSubstr("CREDITS22")));
    std::this_thread::sleep_for(1500ms);  // a whole charged minute and more, at 60 to 1
    line.send_line("g");
    const std::string at_logoff = line.read_until("Goodbye", limit);
    EXPECT_THAT(at_logoff, HasSubstr("CREDITS22 91 left"));
    EXPECT_THAT(at_logoff, ::testing::Not(HasSubstr("101")));
}

}  // namespace
}  // namespace zantok::testing
