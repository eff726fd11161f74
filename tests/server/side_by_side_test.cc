// The sysop works on the board while callers are on it: the board holds no lock of the BBS's
// files between two pieces of its work, so the sysop's commands never wait for a caller, and the
// callers' write-backs afterwards keep what the sysop changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "server/serve_limits.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/held_lock.h"
#include "tests/support/logon_steps.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real time, not the board's clock. A wait ends as soon as its text or line comes, so a passing
// test never spends this long.
constexpr auto limit = 60s;

// The accounts have no passwords yet: whoever uses this board sets them with Credentials before a
// caller can log on.
BbsContents busy_board() {
    auto caller = [](const std::string& user_id, uint16_t days) {
        return AccountFields{.user_id = user_id,
                             .real_name = "Real " + user_id,
                             .class_name = "FREE",
                             .days_left = days,
                             .credits = 5000};
    };
    return {.classes = {{.name = "FREE", .class_days = 30}},
            // BOB is due a letter, so that he has mail to be in.
            .accounts = {caller("ALICE", 30), caller("BOB", 3), caller("CAROL", 30)}};
}

// "ALICE" gives "ALICE-secret". Setup and logon both take the password from here, so the two
// cannot drift apart.
std::string password_of(const std::string& user_id) {
    return user_id + "-secret";
}

// The inodes of the files the board reads and writes.
std::set<std::string> board_inodes(const fs::path& directory) {
    std::set<std::string> inodes;
    // A file that cannot be stat'ed is left out, so the set may come back smaller than the list,
    // or empty. The numbers hold only as long as the files are not replaced by new ones.
    for (const char* name : {"accounts.dat", "bbsclas.dat", "mail.dat", "nights.dat"}) {
        struct stat file {};
        if (::stat((directory / name).c_str(), &file) == 0)
            inodes.insert(std::to_string(file.st_ino));
    }
    return inodes;
}

// The lines of /proc/locks that pid holds on one of the inodes ("... 1234 08:01:5678 0 EOF").
std::vector<std::string> locks_held(pid_t pid, const std::set<std::string>& inodes) {
    std::ifstream locks("/proc/locks");
    std::vector<std::string> held;
    for (std::string line; std::getline(locks, line);) {
        // Splitting on white space copes with the padding between columns. A request still waiting
        // for a lock has an extra "->" near the front, which shifts its columns so that fields[4]
        // is no pid: only locks really held are counted.
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        // id: POSIX ADVISORY READ|WRITE pid major:minor:inode start end
        if (fields.size() < 6 || fields[4] != std::to_string(pid))
            continue;
        // For "08:01:5678" the part after the last colon is "5678", the form in which
        // board_inodes() stores its numbers.
        const std::string device_inode = fields[5];
        if (inodes.contains(device_inode.substr(device_inode.rfind(':') + 1)))
            held.push_back(line);
    }
    return held;
}

class Caller {
  public:
    // Returns only once the menu's prompt has been read, so a constructed Caller is on-line. That
    // prompt is used up here: a later see("Your choice: ") waits for a new one.
    Caller(uint16_t port, const std::string& user_id) : line_(port) {
        answer_logon_prompts(line_, user_id, password_of(user_id));
        see("Your choice: ");
    }
    void type(const std::string& text) { line_.send_line(text); }
    std::string see(const std::string& text) { return line_.read_until(text, limit); }

  private:
    TelnetClient line_;
};

TEST(SideBySide, TheSysopsCommandsFinishWhileCallersAreInTheMenuTheMailAndTheAccountScreen) {
    BbsDirectory bbs(busy_board());
    {
        // The scope ends this object before the nightly run and the server open the same
        // directory.
        Credentials credentials(bbs.path());
        for (const char* user : {"ALICE", "BOB", "CAROL"})
            credentials.set_password(user, password_of(user));
    }
    ASSERT_EQ(run_zantok({"nightly", "--dir", bbs.path().string(), "--date", "2026-12-22", "--time",
                          "03:00:00", "--quiet"})
                  .exit_code,
              0);
    // At rate 60 a real second is a host minute, so charges build up quickly. The idle limit
    // shrinks too: 600 host minutes are ten real ones, ample for callers who sit still during the
    // commands.
    ServerProcess server(bbs.path(),
                         {"--date", "2026-12-22", "--time", "19:30:00", "--clock-rate", "60",
                          "--charge-rate", "10", "--idle-minutes", "600", "--json"});

    Caller alice(server.port(), "ALICE");  // at the menu
    Caller bob(server.port(), "BOB");
    bob.type("m");
    bob.see("Letter to read");  // in the mail
    Caller carol(server.port(), "CAROL");
    carol.type("a");
    carol.see("Credits:");  // has had the account screen
    // Waiting for the prompt after the account screen makes sure the board has finished that piece
    // of work before its locks are looked at.
    carol.see("Your choice: ");

    const std::set<std::string> inodes = board_inodes(bbs.path());
    // With no inodes to match, locks_held() would find nothing and the checks below would pass
    // without testing anything.
    ASSERT_FALSE(inodes.empty());
    EXPECT_THAT(locks_held(server.pid(), inodes), ::testing::IsEmpty())
        << "the board holds a lock between two pieces of its work";

    const std::string dir = bbs.path().string();
    const fs::path csv = bbs.outside() / "more.csv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the import reads it.
    std::ofstream(csv) << "user_id,real_name,class,days_left,credits,keys,time_today\n"
                       << "DAVE,Dave Doe,FREE,30,100,,0\n";
    struct SysopCommand {
        const char* what;
        std::vector<std::string> args;
    };
    const SysopCommand commands[] = {
        {"accounts set", {"accounts", "set", "ALICE", "--dir", dir, "--credits", "500"}},
        {"accounts import", {"accounts", "import", csv.string(), "--dir", dir}},
        {"classes set", {"classes", "set", "FREE", "--dir", dir, "--class-days", "31"}},
    };
    for (const SysopCommand& command : commands) {
        SCOPED_TRACE(command.what);
        const CommandResult result = run_zantok(command.args);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_THAT(locks_held(server.pid(), inodes), ::testing::IsEmpty());
    }

    // ALICE stays two charged minutes more, then leaves: what she used comes off the 500.
    std::this_thread::sleep_for(2500ms);
    // The 2.5 real seconds just slept are 150 host seconds, enough for two whole minutes to be
    // charged.
    alice.type("g");
    alice.see("Goodbye");
    // Seen before SIGTERM is sent, so that ALICE's logoff is the goodbye and not the board going
    // down.
    server.wait_for_line("\"why\":\"goodbye\"", limit);
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();

    // Stays -1 if no logoff event of ALICE's turns up, so the check for more than 0 catches a
    // missing event as well as a free call.
    int64_t charged = -1;
    for (const std::string& line : server.lines()) {
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "logoff" && event["user"] == "ALICE")
            charged = event["credits_charged"];
    }
    ASSERT_GT(charged, 0) << "ALICE was on-line for whole minutes";
    RuntimeOptions options = bbs.options();
    Runtime runtime(options);
    // If 30 was charged, 470 must be stored. Writing back the balance she logged on with would
    // give 4970 and lose the sysop's change.
    EXPECT_EQ(stored_account(runtime, "ALICE")->credits, 500 - charged);
    EXPECT_TRUE(stored_account(runtime, "DAVE").has_value());
}

// A board with its callers' passwords and BOB's letter, served on a fast clock.
class HeldFileTest : public ::testing::Test {
  protected:
    HeldFileTest() : bbs_(busy_board()) {
        {
            Credentials credentials(bbs_.path());
            for (const char* user : {"ALICE", "BOB", "CAROL"})
                credentials.set_password(user, password_of(user));
        }
        // EXPECT and not ASSERT, since a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_EQ(run_zantok({"nightly", "--dir", bbs_.path().string(), "--date", "2026-12-22",
                              "--time", "03:00:00", "--quiet"})
                      .exit_code,
                  0);
        // Started before the test body runs, so a lock taken there meets a board already serving.
        // Without --json the view writes plain text, which the tests match.
        server_ = std::make_unique<ServerProcess>(
            bbs_.path(), std::vector<std::string>{"--date", "2026-12-22", "--time", "19:30:00",
                                                  "--idle-minutes", "600"});
    }
    fs::path file(const char* name) const { return bbs_.path() / name; }

    // Declared before server_ and so destroyed after it: the directory outlives the server that
    // uses it.
    BbsDirectory bbs_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(HeldFileTest, ALogonWaitsWhileAnotherProgramKeepsReadersOutOfTheAccounts) {
    // On the heap so that reset() can let the lock go in the middle of the test.
    auto held = std::make_unique<HeldLock>(file("accounts.dat"), HeldLock::Kind::exclusive);
    TelnetClient line(server_->port());
    answer_logon_prompts(line, "ALICE", password_of("ALICE"));
    // Proves that a try has met the lock before it is released; otherwise the logon might never
    // have had to wait.
    server_->wait_for_line("on-line yet: another program keeps readers out", limit);
    held.reset();
    const std::string seen = line.read_until("Your choice: ", limit);
    EXPECT_THAT(seen, ::testing::Not(::testing::HasSubstr("not known here")));
    server_->wait_for_line("logon ALICE", limit);
    for (const std::string& view_line : server_->lines())
        EXPECT_THAT(view_line, ::testing::Not(::testing::HasSubstr("failed logon")));
}

TEST_F(HeldFileTest, ALogonThatWaitsTooLongAsksTheCallerToTryAgainAndCountsNoFailure) {
    // Held to the end of the test, so no try can succeed.
    HeldLock held(file("accounts.dat"), HeldLock::Kind::exclusive);
    TelnetClient line(server_->port());
    answer_logon_prompts(line, "ALICE", password_of("ALICE"));
    line.read_until("The board is busy just now. Please try again in a moment.", limit);
    // The call is not ended: the caller is back at the first prompt.
    line.read_until("User-id: ", limit);
    // A try each second, ten in all, and none of them a failed logon.
    for (int i = 0; i < server::logon_tries_while_busy; ++i)
        server_->wait_for_line("on-line yet: another program keeps readers out", limit);
    for (const std::string& view_line : server_->lines())
        EXPECT_THAT(view_line, ::testing::Not(::testing::HasSubstr("failed logon")));
}

// The lock gone after the last try but one: the last try finds the accounts free and logs the
// caller on, with no word of the board being busy.
TEST_F(HeldFileTest, ALogonWhoseLastTryFindsTheAccountsFreeLogsOn) {
    auto held = std::make_unique<HeldLock>(file("accounts.dat"), HeldLock::Kind::exclusive);
    TelnetClient line(server_->port());
    answer_logon_prompts(line, "ALICE", password_of("ALICE"));
    // One pass fewer than the tries allowed: with ten tries, nine refusals are awaited and the
    // tenth is left to succeed.
    for (int i = 0; i + 1 < server::logon_tries_while_busy; ++i)
        server_->wait_for_line("on-line yet: another program keeps readers out", limit);
    held.reset();
    const std::string seen = line.read_until("Your choice: ", limit);
    EXPECT_THAT(seen, ::testing::Not(::testing::HasSubstr("The board is busy just now.")));
    server_->wait_for_line("logon ALICE", limit);
}

TEST_F(HeldFileTest, MailThatCannotBeReadNowIsSaidSoAndNotShownAsNone) {
    // Logs on before mail.dat is locked, so only the mail command meets the lock.
    Caller bob(server_->port(), "BOB");
    {
        HeldLock held(file("mail.dat"), HeldLock::Kind::exclusive);
        bob.type("m");
        // Reads up to the next menu prompt, which also shows that the failed read leaves BOB
        // on-line.
        const std::string seen = bob.see("Your choice: ");
        EXPECT_THAT(seen, ::testing::HasSubstr("Your mail cannot be read just now."));
        EXPECT_THAT(seen, ::testing::Not(::testing::HasSubstr("You have no mail.")));
    }
    // The lock went with the scope above. The same call now finds the one letter, so the earlier
    // failure was not kept.
    bob.type("m");
    bob.see("Letter to read (1 to 1");
}

}  // namespace
}  // namespace zantok::testing
