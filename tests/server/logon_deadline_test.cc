// A caller must log on within the logon deadline of the call (host seconds of the board's
// clock): one who has not is told and let go; one who logged on before it stays on past it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "server/serve_limits.h"
#include "tests/support/logon_steps.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto limit = 60s;

class LogonDeadline : public ::testing::Test {
  protected:
    LogonDeadline() { Credentials(bbs_.path()).set_password("CALLER", "caller-secret"); }
    // The board's clock at rate host seconds to the real one.
    ServerProcess serve(int rate) {
        return ServerProcess(bbs_.path(), {"--clock-rate", std::to_string(rate), "--json", "--date",
                                           "2026-12-22", "--time", "12:00:00"});
    }

    BbsDirectory bbs_{{.classes = {{.name = "CALLERS", .class_days = 30}},
                       .accounts = {{.user_id = "CALLER",
                                     .real_name = "A Caller",
                                     .class_name = "CALLERS",
                                     .days_left = 30,
                                     .credits = 5000}}}};
};

TEST_F(LogonDeadline, ACallerStillAtThePromptsAtTheDeadlineIsToldAndLetGo) {
    ServerProcess server = serve(60);  // the deadline a real second after the call
    TelnetClient line(server.port());
    line.read_until("User-id: ", limit);
    line.send_line("CALLER");  // half a logon, then nothing
    line.read_until("Password: ", limit);
    EXPECT_THAT(line.read_until("You took too long to log on. Goodbye.", limit),
                Not(HasSubstr("Your choice: ")));
    EXPECT_TRUE(line.closed_by_server(limit));
    const nlohmann::json told =
        nlohmann::json::parse(server.wait_for_line("\"event\":\"logon too long\"", limit));
    EXPECT_EQ(told["seconds"], server::logon_deadline_seconds);
    for (const std::string& view_line : server.lines())
        EXPECT_THAT(view_line, Not(HasSubstr("\"event\":\"logon\"")));
}

TEST_F(LogonDeadline, ACallerWhoLoggedOnBeforeTheDeadlineStaysOnPastIt) {
    const int rate = 20;  // the deadline three real seconds after the call
    ServerProcess server = serve(rate);
    TelnetClient line(server.port());
    answer_logon_prompts(line, "CALLER", "caller-secret");
    server.wait_for_line("\"event\":\"logon\"", limit);
    line.read_until("Your choice: ", limit);
    // Half the deadline again past it, in real time.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(server::logon_deadline_seconds * 1500 / rate));
    line.send_line("w");
    line.read_until("Your choice: ", limit);
    for (const std::string& view_line : server.lines())
        EXPECT_THAT(view_line, Not(HasSubstr("logon too long")));
}

}  // namespace
}  // namespace zantok::testing
