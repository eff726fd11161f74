// A caller must log on within the logon deadline of the call (host seconds of the board's
// clock): one who has not is told and let go at it; one who logs on late but before it is let
// on, and one who logged on before it stays on past it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// The host seconds from one view event to a later one of the same day, by their "time" fields
// ("YYYY-MM-DD HH:MM:SS").
int64_t host_seconds_between(const nlohmann::json& earlier, const nlohmann::json& later) {
    const auto of_day = [](const nlohmann::json& event) {
        const std::string time = event["time"].get<std::string>().substr(11, 8);
        return std::stoll(time.substr(0, 2)) * 3600 + std::stoll(time.substr(3, 2)) * 60 +
               std::stoll(time.substr(6, 2));
    };
    return of_day(later) - of_day(earlier);
}

// The view's event of the (first) call.
nlohmann::json call_of(ServerProcess& server) {
    for (const std::string& line : server.lines()) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "call")
            return event;
    }
    return nlohmann::json::parse(server.wait_for_line("\"event\":\"call\"", limit));
}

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
    // Let go at the deadline's host second, not before it (nor long after).
    const int64_t after_call = host_seconds_between(call_of(server), told);
    EXPECT_GE(after_call, server::logon_deadline_seconds);
    EXPECT_LE(after_call, server::logon_deadline_seconds + 1);
    for (const std::string& view_line : server.lines())
        EXPECT_THAT(view_line, Not(HasSubstr("\"event\":\"logon\"")));
}

TEST_F(LogonDeadline, ACallerWhoLogsOnLateButBeforeTheDeadlineIsLetOn) {
    const int rate = 10;  // the deadline six real seconds after the call
    ServerProcess server = serve(rate);
    TelnetClient line(server.port());
    line.read_until("User-id: ", limit);
    line.send_line("CALLER");
    line.read_until("Password: ", limit);
    // Two thirds of the deadline at the prompts; the password's check has the rest.
    constexpr int64_t at_the_prompts = server::logon_deadline_seconds * 2 / 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(at_the_prompts * 1000 / rate));
    line.send_line("caller-secret");
    line.read_until("Your choice: ", limit);
    const nlohmann::json logon =
        nlohmann::json::parse(server.wait_for_line("\"event\":\"logon\"", limit));
    EXPECT_GE(host_seconds_between(call_of(server), logon), at_the_prompts);
    line.send_line("w");
    line.read_until("Your choice: ", limit);
    for (const std::string& view_line : server.lines())
        EXPECT_THAT(view_line, Not(HasSubstr("logon too long")));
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
