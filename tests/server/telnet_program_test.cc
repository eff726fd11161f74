// zantok serve called by the real telnet program, driven by expect: a real client logs on, sees
// its warnings without its password echoed, reads its account and says goodbye.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "runtime/credentials.h"
#include "tests/support/server_process.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

// Exits 0 when the call went as it should; 2 when a text did not come in time, 3 when the line
// closed too soon, 4 when the password was echoed.
constexpr const char* call_script = R"tcl(set timeout 60
set port [lindex $argv 0]
set password [lindex $argv 1]
spawn telnet 127.0.0.1 $port
# After the spawn, so that these watch telnet and not expect's own standard input.
expect_after {
    timeout { puts "\nexpect: timed out"; exit 2 }
    eof { puts "\nexpect: the line closed"; exit 3 }
}
expect "User-id: "
send "low\r"
expect "Password: "
send "$password\r"
expect -re "(.*)CREDITS22 for LOW"
if {[string first $password $expect_out(1,string)] >= 0} { exit 4 }
expect "DAYS21 for LOW"
expect "Your choice: "
send "a\r"
expect "Your account, LOW (Lola Low)"
expect "Your choice: "
send "g\r"
expect "Goodbye!"
expect {
    eof { exit 0 }
}
)tcl";

bool on_path(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(TelnetProgram, ARealTelnetLogsOnSeesItsWarningsAndSaysGoodbye) {
    if (!on_path("telnet") || !on_path("expect"))
        GTEST_SKIP() << "telnet and expect are not installed (scripts/bootstrap installs them)";
    BbsDirectory bbs(
        {.prompts = {{21, "\"DAYS21 for {ZANCLUSER}\""}, {22, "\"CREDITS22 for {ZANCLUSER}\""}},
         .classes = {{.name = "FREE", .class_days = 30}},
         .accounts = {{.user_id = "LOW",
                       .real_name = "Lola Low",
                       .class_name = "FREE",
                       .days_left = 3,
                       .credits = 50}}});
    Credentials(bbs.path()).set_password("LOW", "a-real-secret");
    ServerProcess server(bbs.path(), {"--date", "2026-12-22", "--time", "19:30:00"});
    const std::filesystem::path script = bbs.outside() / "call.exp";
    write_text(script, call_script);

    const std::string command = "expect " + script.string() + " " + std::to_string(server.port()) +
                                " a-real-secret </dev/null 2>&1";
    FILE* call = ::popen(command.c_str(), "r");
    ASSERT_NE(call, nullptr);
    std::string said;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, call)) > 0;)
        said.append(buffer, got);
    const int status = ::pclose(call);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;

    server.wait_for_line("logon LOW from 127.0.0.1:", std::chrono::seconds(60));
    server.wait_for_line("logoff LOW (goodbye)", std::chrono::seconds(60));
}

}  // namespace
}  // namespace zantok::testing
