// What keeps a caller on past the idle limit: only keys the line takes (a kept character, an
// erase that erased, a line's end), not NULs or bytes the line editor drops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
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
// 60 host seconds to the real one, an idle limit of two host minutes, and bytes every 45 host
// seconds: each comes well inside the limit of the one before it.
constexpr int64_t idle_seconds = 120;
constexpr auto between_sends = 750ms;

struct IdleCase {
    const char* what;
    std::string_view bytes;  // sent each time
    int sends;
    bool logged_off;  // at the idle limit from the password's last key
};

const IdleCase idle_cases[] = {
    // Four sends take the caller to 180 host seconds, past the limit.
    {"a character and its erase", std::string_view(" \x7f", 2), 4, false},
    {"a line's end", std::string_view("\r\n", 2), 4, false},
    // Two sends end at 90 host seconds: had either started the idle time again, the call would
    // last past 120.
    {"only NULs", std::string_view("\0", 1), 2, true},
    {"only dropped controls", std::string_view("\x01\x1b", 2), 2, true},
    {"only a byte that starts no character", std::string_view("\x80", 1), 2, true},
};

void PrintTo(const IdleCase& c, std::ostream* out) {
    *out << c.what;
}

class IdleKeys : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleKeys, OnlyKeysTheLineTakesStartTheIdleTimeAgain) {
    const IdleCase& c = GetParam();
    BbsDirectory bbs({.classes = {{.name = "CALLERS", .class_days = 30}},
                      .accounts = {{.user_id = "CALLER",
                                    .real_name = "A Caller",
                                    .class_name = "CALLERS",
                                    .days_left = 30,
                                    .credits = 5000}}});
    Credentials(bbs.path()).set_password("CALLER", "caller-secret");
    ServerProcess server(bbs.path(), {"--clock-rate", "60", "--json", "--idle-minutes", "2",
                                      "--date", "2026-12-22", "--time", "12:00:00"});
    TelnetClient line(server.port());
    answer_logon_prompts(line, "CALLER", "caller-secret");
    server.wait_for_line("\"event\":\"logon\"", limit);
    line.read_until("Your choice: ", limit);
    for (int i = 0; i < c.sends; ++i) {
        std::this_thread::sleep_for(between_sends);
        line.send_raw(c.bytes);
    }
    if (c.logged_off) {
        const nlohmann::json logoff =
            nlohmann::json::parse(server.wait_for_line("\"event\":\"logoff\"", limit));
        EXPECT_EQ(logoff["why"], "idle");
        EXPECT_LE(logoff["seconds"].get<int64_t>(), idle_seconds);
        EXPECT_TRUE(line.closed_by_server(limit));
        return;
    }
    line.send_line("w");
    line.read_until("Your choice: ", limit);
    for (const std::string& view_line : server.lines())
        EXPECT_THAT(view_line, ::testing::Not(HasSubstr("\"event\":\"logoff\"")));
}

INSTANTIATE_TEST_SUITE_P(Limits, IdleKeys, ::testing::ValuesIn(idle_cases), NamedByWhat());

}  // namespace
}  // namespace zantok::testing
