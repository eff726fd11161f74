// Lines from one calling address at the logon prompts: so many at once and no more, the call
// beyond them told so and closed, other addresses served meanwhile, a place given back once its
// caller logs on or hangs up, and the sysop told once a minute however many calls are turned away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "server/serve_limits.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto limit = 60s;
constexpr const char* too_many = "Too many calls from your address are logging on.";

class LinesPerAddress : public ::testing::Test {
  protected:
    LinesPerAddress() { Credentials(bbs_.path()).set_password("CALLER", "caller-secret"); }
    ServerProcess serve(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--json", "--date", "2026-12-22", "--time", "12:00:00"});
        return ServerProcess(bbs_.path(), args);
    }
    // A call from the address that is at the "User-id: " prompt.
    static std::unique_ptr<TelnetClient> at_prompt(const ServerProcess& server, const char* from) {
        auto line = std::make_unique<TelnetClient>(server.port(), from);
        line->read_until("User-id: ", limit);
        return line;
    }
    // A caller at the "User-id: " prompt logs on, up to the menu.
    static void log_on_at_prompt(TelnetClient& line) {
        line.send_line("CALLER");
        line.read_until("Password: ", limit);
        line.send_line("caller-secret");
        line.read_until("Your choice: ", limit);
    }
    static size_t told(const ServerProcess& server, const std::string& words) {
        const std::vector<std::string> lines = server.lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.find(words) != std::string::npos;
        }));
    }

    BbsDirectory bbs_{{.classes = {{.name = "CALLERS", .class_days = 30}},
                       .accounts = {{.user_id = "CALLER",
                                     .real_name = "A Caller",
                                     .class_name = "CALLERS",
                                     .days_left = 30,
                                     .credits = 5000}}}};
};

TEST_F(LinesPerAddress, ACallBeyondTheAddresssLinesAtThePromptsIsToldAndClosed) {
    ServerProcess server = serve();
    std::vector<std::unique_ptr<TelnetClient>> waiting;
    for (size_t i = 0; i < server::most_lines_logging_on_per_address; ++i)
        waiting.push_back(at_prompt(server, "127.0.0.2"));

    TelnetClient beyond(server.port(), "127.0.0.2");
    EXPECT_THAT(beyond.read_until(too_many, limit), Not(HasSubstr("User-id: ")));
    EXPECT_TRUE(beyond.closed_by_server(limit));
    server.wait_for_line("\"event\":\"too many from address\"", limit);
    // Another address is served meanwhile, and the lines at the prompts are still there.
    at_prompt(server, "127.0.0.3");
    log_on_at_prompt(*waiting.front());
}

TEST_F(LinesPerAddress, APlaceComesBackWhenItsCallerLogsOnAndWhenItHangsUp) {
    ServerProcess server = serve();
    std::unique_ptr<TelnetClient> first = at_prompt(server, "127.0.0.2");
    std::unique_ptr<TelnetClient> second = at_prompt(server, "127.0.0.2");

    // On-line, a caller is no longer at the prompts.
    log_on_at_prompt(*first);
    std::unique_ptr<TelnetClient> third = at_prompt(server, "127.0.0.2");

    // Hung up: its place is free once the board has seen it go.
    second->hang_up();
    server.wait_for_line("\"event\":\"hang-up\"", limit);
    at_prompt(server, "127.0.0.2");
}

TEST_F(LinesPerAddress, TheSysopRaisesTheLinesAnAddressMayHave) {
    ServerProcess server = serve({"--logons-per-address", "3"});
    std::vector<std::unique_ptr<TelnetClient>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(at_prompt(server, "127.0.0.2"));
    TelnetClient beyond(server.port(), "127.0.0.2");
    beyond.read_until(too_many, limit);
}

TEST_F(LinesPerAddress, ManyCallsTurnedAwayAreToldToTheSysopOnceAMinute) {
    // The host minute ends ten seconds after the start.
    ServerProcess server(bbs_.path(), {"--json", "--date", "2026-12-22", "--time", "12:00:50",
                                       "--logons-per-address", "1"});
    std::unique_ptr<TelnetClient> waiting = at_prompt(server, "127.0.0.2");
    constexpr int turned_away = 5;
    for (int i = 0; i < turned_away; ++i) {
        TelnetClient beyond(server.port(), "127.0.0.2");
        beyond.read_until(too_many, limit);
    }
    // Told of the first at once, and of the rest when the minute ends: nothing between.
    const nlohmann::json first =
        nlohmann::json::parse(server.wait_for_line("\"event\":\"too many from address\"", limit));
    EXPECT_LT(first["time"].get<std::string>(), "2026-12-22 12:01:00");
    const nlohmann::json rest = nlohmann::json::parse(server.wait_for_line("\"calls\":", limit));
    EXPECT_EQ(rest["calls"], turned_away - 1);
    EXPECT_EQ(rest["time"], "2026-12-22 12:01:00");
    EXPECT_EQ(told(server, "too many from address"), 2u);
}

}  // namespace
}  // namespace zantok::testing
