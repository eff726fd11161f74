// zantok serve --ssh called by OpenSSH's own client on a terminal: a password logon and a public
// key logon, each straight to the logon check, its warnings and the menu; a key or password that
// is not the user's refused; the host key the client records is the one serve names; the minute
// monitor and time up, the busy lines, going down and a hang-up over SSH; a command refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "server/serve_limits.h"
#include "server/ssh_limits.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/held_lock.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_client.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Safety nets only: a step that waits this long has failed.
constexpr auto limit = 60s;

ClassFields time_class(const std::string& name, int16_t call_limit, int16_t day_limit) {
    return {.name = name, .class_days = 30, .call_limit = call_limit, .day_limit = day_limit};
}

// Entries 21 to 24 name the user, so that a caller's warnings are known as its own.
BbsContents door_contents() {
    return {
        .prompts = {{21, "\"DAYS21 for {ZANCLUSER}\""},
                    {22, "\"CREDITS22 for {ZANCLUSER}\""},
                    {23, "\"TODAY23 %s for {ZANCLUSER}\""},
                    {24, "\"CALL24 %s for {ZANCLUSER}\""}},
        .classes = {time_class("FREE", -1, -1), time_class("TWOMIN", 2, -1),
                    time_class("DAYLIM", -1, 600)},
        .accounts =
            {
                // Low in credits and days: warned at logon.
                {.user_id = "LOW",
                 .real_name = "Lola Low",
                 .class_name = "FREE",
                 .days_left = 3,
                 .credits = 50},
                {.user_id = "ALICE",
                 .real_name = "Alice Archer",
                 .class_name = "FREE",
                 .days_left = 30,
                 .credits = 5000},
                {.user_id = "BOB",
                 .real_name = "Bob Baker",
                 .class_name = "FREE",
                 .days_left = 30,
                 .credits = 5000},
                // Two minutes a call.
                {.user_id = "SHORT",
                 .real_name = "Sam Short",
                 .class_name = "TWOMIN",
                 .days_left = 30,
                 .credits = 5000},
                // Ten minutes left today: the monitor warns her from its first run.
                {.user_id = "DORA",
                 .real_name = "Dora Day",
                 .class_name = "DAYLIM",
                 .days_left = 30,
                 .credits = 5000,
                 .time_today = 590 * 60},
            },
    };
}

// A TCP connection to the door that says nothing, as a caller who never begins the key exchange.
class SilentCall {
  public:
    // From a loopback address of the test's ("127.0.0.2"), so that the door sees another address.
    explicit SilentCall(uint16_t port, const std::string& from = "127.0.0.1")
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            throw std::runtime_error("cannot call the SSH door from " + from);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot call the SSH door");
    }
    ~SilentCall() { ::close(fd_); }
    SilentCall(const SilentCall&) = delete;
    SilentCall& operator=(const SilentCall&) = delete;

    // What the door sends first: its banner, or "" when it closes the call instead.
    std::string greeting() {
        std::string came;
        pollfd ready{fd_, POLLIN, 0};
        while (came.find('\n') == std::string::npos &&
               ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) > 0) {
            char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            came.append(buffer, static_cast<size_t>(got));
        }
        return came;
    }

    // Whether the door closes the call (what it sends meanwhile passed over) before the limit.
    bool closed_by_door() {
        pollfd ready{fd_, POLLIN, 0};
        while (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) > 0) {
            char buffer[256];
            if (::read(fd_, buffer, sizeof buffer) <= 0)
                return true;
        }
        return false;
    }

  private:
    int fd_;
};

// The board with passwords for LOW and ALICE, Ed25519 keys for ALICE, SHORT and DORA, and a key
// of nobody's beside them; the server is started by serve().
class SshDoorTest : public ::testing::Test {
  protected:
    SshDoorTest() : bbs_(door_contents()) {
        Credentials credentials(bbs_.path());
        credentials.set_password("LOW", "low-secret");
        credentials.set_password("ALICE", "alice-secret");
        for (const char* user : {"ALICE", "SHORT", "DORA", "BOB"}) make_key_pair(key(user), user);
        make_key_pair(key("nobody"), "nobody");
        for (const char* user : {"ALICE", "SHORT", "DORA"}) {
            const CommandResult added =
                run_zantok({"accounts", "key", user, "--dir", bbs_.path().string(), "--add",
                            key(user).string() + ".pub"});
            EXPECT_EQ(added.exit_code, 0) << added.err;
        }
    }

    fs::path key(const std::string& name) const { return bbs_.outside() / ("key-" + name); }
    fs::path known_hosts() const { return bbs_.outside() / "known_hosts"; }

    // zantok serve with the SSH door on a free port; the port and the host key's fingerprint
    // are read from the view's listening line.
    void serve(std::vector<std::string> args = {}) {
        args.insert(args.end(), {"--ssh", "127.0.0.1:0", "--date", "2026-12-22", "--time",
                                 "19:30:00", "--idle-minutes", "60"});
        server_ = std::make_unique<ServerProcess>(bbs_.path(), args);
        for (const std::string& line : server_->lines()) {
            if (line.starts_with("{")) {
                const nlohmann::json event = nlohmann::json::parse(line);
                if (event["event"] != "listening")
                    continue;
                const std::string address = event.value("ssh_address", ":0");
                ssh_port_ =
                    static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
                fingerprint_ = event.value("ssh_fingerprint", "");
                continue;
            }
            const size_t at = line.find(" for SSH (host key ");
            if (at == std::string::npos)
                continue;
            const size_t port = line.rfind(':', at) + 1;
            ssh_port_ = static_cast<uint16_t>(std::stoi(line.substr(port, at - port)));
            const size_t print = at + std::string(" for SSH (host key ").size();
            fingerprint_ = line.substr(print, line.find_first_of(",)", print) - print);
        }
        ASSERT_NE(ssh_port_, 0) << "the view names no SSH door";
    }

    SshCall with_key(const std::string& user, const std::string& key_name) const {
        return {.port = ssh_port_,
                .user = user,
                .known_hosts = known_hosts(),
                .identity = key(key_name),
                .batch = true};
    }
    SshCall with_password(const std::string& user) const {
        return {.port = ssh_port_, .user = user, .known_hosts = known_hosts()};
    }
    // Logs on with the password, up to the menu's prompt: what the terminal showed.
    std::string log_on_with_password(SshClient& client, const std::string& password) {
        client.read_until("password: ", limit);
        client.type(password + "\r");
        return client.read_until("Your choice: ", limit);
    }
    std::string audit_trail() const {
        std::ifstream in(bbs_.path() / "AUDIT.LOG", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    AccountFields stored(const std::string& user_id) const {
        RuntimeOptions options = bbs_.options();
        Runtime runtime(options);
        std::optional<AccountFields> account = stored_account(runtime, user_id);
        if (!account)
            throw std::logic_error(user_id + " is not stored");
        return *account;
    }

    BbsDirectory bbs_;
    std::unique_ptr<ServerProcess> server_;
    uint16_t ssh_port_ = 0;
    std::string fingerprint_;
};

TEST_F(SshDoorTest, APasswordLogonGoesToTheLogonCheckItsWarningsAndTheMenu) {
    serve();
    SshClient low(with_password("LOW"));
    const std::string seen = log_on_with_password(low, "low-secret");
    // No prompt of the telnet door's: the door knows the caller already.
    EXPECT_THAT(seen, Not(HasSubstr("User-id:")));
    const size_t credits = seen.find("CREDITS22 for LOW");
    const size_t days = seen.find("DAYS21 for LOW");
    ASSERT_NE(credits, std::string::npos) << seen;
    ASSERT_NE(days, std::string::npos) << seen;
    EXPECT_LT(credits, days) << seen;
    EXPECT_LT(days, seen.find("Main menu")) << seen;
    server_->wait_for_line("a call from 127.0.0.1:", limit);
    server_->wait_for_line("logon LOW from 127.0.0.1:", limit);

    // The server echoes what is typed on the caller's terminal, each line ended by CR LF.
    low.type("W\r");
    EXPECT_THAT(low.read_until("Your choice: ", limit), HasSubstr("W\r\n"));
    low.type("G\r");
    low.read_until("Goodbye", limit);
    EXPECT_EQ(low.wait_for_exit(limit), 0) << low.pending();
    server_->wait_for_line("logoff LOW (goodbye)", limit);
}

TEST_F(SshDoorTest, APublicKeyLogonGoesStraightToTheMenu) {
    serve();
    SshClient alice(with_key("ALICE", "ALICE"));
    const std::string seen = alice.read_until("Your choice: ", limit);
    EXPECT_THAT(seen, HasSubstr("Main menu"));
    EXPECT_THAT(seen, Not(HasSubstr("User-id:")));
    server_->wait_for_line("let in as \"ALICE\"", limit);
    server_->wait_for_line("logon ALICE from 127.0.0.1:", limit);
    alice.type("G\r");
    EXPECT_EQ(alice.wait_for_exit(limit), 0) << alice.pending();
}

TEST_F(SshDoorTest, AKeyThatIsNotTheUsersIsRefusedBySsh) {
    serve();
    struct Case {
        std::string name;
        std::string user;
        std::string key;
    };
    const Case cases[] = {
        {"nobody's key", "ALICE", "nobody"},
        // A key of the board's, but another user's.
        {"SHORT's key for ALICE", "ALICE", "SHORT"},
        // BOB has an account but no key.
        {"a user without keys", "BOB", "BOB"},
        {"no such user", "CAROL", "ALICE"},
    };
    for (const Case& c : cases) {
        SshClient refused(with_key(c.user, c.key));
        // BatchMode: ssh asks for nothing and ends with its own refusal.
        EXPECT_EQ(refused.wait_for_exit(limit), 255) << c.name;
        EXPECT_THAT(refused.pending(), HasSubstr("Permission denied (publickey,password)"))
            << c.name;
        EXPECT_THAT(refused.pending(), Not(HasSubstr("Main menu"))) << c.name;
    }
    // The key that is ALICE's still lets her in afterwards.
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, Not(HasSubstr("logon ALICE from"))) << "before the right key";
}

TEST_F(SshDoorTest, AConnectionMayMakeSoManyAuthenticationRequestsAndNoMore) {
    serve();
    // OpenSSH's client asks with no method first, offers each key (the right one is then
    // signed): one request for none, one for each wrong key, two for the right one.
    const int wrong_keys_allowed = static_cast<int>(server::most_ssh_auth_tries) - 3;
    for (int i = 0; i <= wrong_keys_allowed; ++i)
        make_key_pair(key("wrong" + std::to_string(i)), "x");
    for (const int wrong : {wrong_keys_allowed, wrong_keys_allowed + 1}) {
        SshCall call = with_key("ALICE", "ALICE");
        call.identity.reset();
        for (int i = 0; i < wrong; ++i)
            call.more_identities.push_back(key("wrong" + std::to_string(i)));
        call.more_identities.push_back(key("ALICE"));
        SshClient alice(call);
        if (wrong == wrong_keys_allowed) {
            alice.read_until("Your choice: ", limit);
            alice.type("G\r");
            EXPECT_EQ(alice.wait_for_exit(limit), 0) << alice.pending();
        } else {
            EXPECT_EQ(alice.wait_for_exit(limit), 255) << alice.pending();
            EXPECT_THAT(alice.pending(), Not(HasSubstr("Main menu")));
        }
    }
}

TEST_F(SshDoorTest, EachWrongPasswordIsAFailedLogonInTheViewAndTheAuditTrail) {
    serve();
    SshClient alice(with_password("ALICE"));
    alice.read_until("password: ", limit);
    alice.type("not-hers\r");
    alice.read_until("Permission denied, please try again.", limit);
    server_->wait_for_line("failed logon as \"ALICE\" from 127.0.0.1:", limit);
    alice.read_until("password: ", limit);
    alice.type("still-not-hers\r");
    alice.read_until("Permission denied, please try again.", limit);
    server_->wait_for_line("failed logon as \"ALICE\" from 127.0.0.1:", limit);
    // The third try, one short of the limit, is the right one and lets her in.
    const std::string seen = log_on_with_password(alice, "alice-secret");
    EXPECT_THAT(seen, HasSubstr("Main menu"));

    int failed = 0;
    for (const std::string& line : server_->lines()) {
        if (line.find("failed logon as") == std::string::npos)
            continue;
        ++failed;
        EXPECT_THAT(line, HasSubstr("over SSH: the password is wrong"));
        EXPECT_THAT(line, Not(HasSubstr("not-hers")));
    }
    EXPECT_EQ(failed, 2);
    const std::string trail = audit_trail();
    EXPECT_THAT(trail, HasSubstr("Failed logon"));
    EXPECT_THAT(trail, HasSubstr("user-id \"ALICE\" from 127.0.0.1:"));
    EXPECT_THAT(trail, Not(HasSubstr("not-hers")));
}

TEST_F(SshDoorTest, AUserNameLongerThanALineIsRefusedUnchecked) {
    serve();
    // 79 characters, as many as "User-id:" takes, are checked (and are no account); 80 are not.
    SshClient longest(with_password(std::string(79, 'U')));
    longest.read_until("password: ", limit);
    longest.type("whatever\r");
    server_->wait_for_line("failed logon as \"" + std::string(79, 'U') + "\"", limit);
    SshClient too_long(with_password(std::string(80, 'U')));
    too_long.read_until("password: ", limit);
    too_long.type("whatever\r");
    too_long.read_until("Permission denied", limit);
    longest.read_until("Permission denied", limit);
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, Not(HasSubstr(std::string(80, 'U'))));
    EXPECT_THAT(audit_trail(), Not(HasSubstr(std::string(80, 'U'))));
}

TEST_F(SshDoorTest, TheHostKeyTheClientRecordsIsTheOneServeNames) {
    // The board has no host key yet: serve makes it at its first start with --ssh.
    ASSERT_FALSE(fs::exists(bbs_.path() / "ssh_host_ed25519_key"));
    serve({"--json"});
    const fs::path host_key = bbs_.path() / "ssh_host_ed25519_key";
    ASSERT_TRUE(fs::exists(host_key));
    struct stat status {};
    ASSERT_EQ(::stat(host_key.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The JSON event's ssh_fingerprint, read by serve().
    const std::string named = fingerprint_;
    ASSERT_THAT(named, ::testing::StartsWith("SHA256:"));
    EXPECT_EQ(keygen_fingerprint(host_key), named);

    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
    EXPECT_EQ(keygen_fingerprint(known_hosts()), named);
}

TEST_F(SshDoorTest, TheMinuteMonitorAndTimeUpReachAnSshCaller) {
    serve({"--clock-rate", "60"});
    SshClient dora(with_key("DORA", "DORA"));
    dora.read_until("Your choice: ", limit);
    dora.read_until("TODAY23 ", limit);
    // Between lines: the prompt comes again after the warning.
    dora.read_until("Your choice: ", limit);
    server_->wait_for_line("injected to DORA: TODAY23 ", limit);

    SshClient shorty(with_key("SHORT", "SHORT"));
    shorty.read_until("Your choice: ", limit);
    shorty.read_until("Your time is up.", limit);
    EXPECT_EQ(shorty.wait_for_exit(limit), 0) << shorty.pending();
    server_->wait_for_line("logoff SHORT (time up)", limit);
    server_->send_signal(SIGTERM);
    EXPECT_EQ(server_->wait_for_exit(limit), 0) << server_->errors();
    // Two minutes of the call at the default 10 credits a minute.
    EXPECT_EQ(stored("SHORT").credits, 5000 - 20);
}

TEST_F(SshDoorTest, ACallerBeyondTheLinesHeldByTelnetCallersIsToldTheyAreBusy) {
    serve({"--channels", "1"});
    auto telnet = std::make_unique<TelnetClient>(server_->port());
    telnet->read_until("User-id: ", limit);

    SshClient turned_away(with_key("ALICE", "ALICE"));
    turned_away.read_until("The line is busy. Please call again later.", limit);
    EXPECT_EQ(turned_away.wait_for_exit(limit), 0) << turned_away.pending();
    EXPECT_THAT(turned_away.pending(), Not(HasSubstr("Main menu")));
    server_->wait_for_line("the line is busy", limit);

    // The line free again, the same caller gets it.
    telnet->hang_up();
    server_->wait_for_line("the caller hung up", limit);
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
}

TEST_F(SshDoorTest, GoingDownTellsAnSshCallerAndClosesTheChannel) {
    serve();
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
    server_->send_signal(SIGTERM);
    alice.read_until("The system is going down.", limit);
    EXPECT_EQ(alice.wait_for_exit(limit), 0) << alice.pending();
    server_->wait_for_line("logoff ALICE (the system is going down)", limit);
    EXPECT_EQ(server_->wait_for_exit(limit), 0) << server_->errors();
}

TEST_F(SshDoorTest, GoingDownLetsGoACallerStillLoggingOn) {
    serve();
    SilentCall silent(ssh_port_);
    ASSERT_THAT(silent.greeting(), ::testing::StartsWith("SSH-2.0-"));
    server_->send_signal(SIGTERM);
    EXPECT_TRUE(silent.closed_by_door());
    EXPECT_EQ(server_->wait_for_exit(limit), 0) << server_->errors();
}

TEST_F(SshDoorTest, ACallerWhoDropsTheConnectionIsLoggedOffAndWrittenBack) {
    serve({"--clock-rate", "60"});
    auto dora = std::make_unique<SshClient>(with_key("DORA", "DORA"));
    dora->read_until("Your choice: ", limit);
    // The monitor's warning comes once a host minute of the call has passed.
    dora->read_until("TODAY23 ", limit);
    ::kill(dora->pid(), SIGKILL);
    dora.reset();
    server_->wait_for_line("the caller hung up", limit);
    server_->wait_for_line("logoff DORA (hung up)", limit);
    server_->send_signal(SIGTERM);
    EXPECT_EQ(server_->wait_for_exit(limit), 0) << server_->errors();
    const AccountFields written_back = stored("DORA");
    EXPECT_GT(written_back.time_today, 590 * 60);
}

// A loopback address of its own for each call: the door's limit on callers logging on, not
// the board's on lines from one address.
std::string address_of_call(size_t i) {
    return "127.0.1." + std::to_string(i + 1);
}

TEST_F(SshDoorTest, CallsBeyondTheCallersLoggingOnAreClosedAtOnce) {
    serve();
    // As many as may log on at once are each greeted, and hold their places saying nothing.
    std::vector<std::unique_ptr<SilentCall>> silent;
    for (size_t i = 0; i < server::most_ssh_callers_logging_on; ++i) {
        silent.push_back(std::make_unique<SilentCall>(ssh_port_, address_of_call(i)));
        EXPECT_THAT(silent.back()->greeting(), ::testing::StartsWith("SSH-2.0-")) << i;
    }
    SilentCall beyond(ssh_port_, address_of_call(server::most_ssh_callers_logging_on));
    EXPECT_EQ(beyond.greeting(), "");
    server_->wait_for_line("callers are logging on already", limit);

    // One of them leaves: a call is greeted again once the door has seen it go.
    silent.pop_back();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool greeted = false;
    while (!greeted && std::chrono::steady_clock::now() < deadline) {
        SilentCall again(ssh_port_, address_of_call(server::most_ssh_callers_logging_on + 1));
        greeted = again.greeting().starts_with("SSH-2.0-");
    }
    EXPECT_TRUE(greeted);
}

TEST_F(SshDoorTest, CallsFromOneAddressBeyondItsLinesAtTheLogonPromptsAreClosedAtOnce) {
    serve({"--json"});
    std::vector<std::unique_ptr<SilentCall>> silent;
    for (size_t i = 0; i < server::most_lines_logging_on_per_address; ++i) {
        silent.push_back(std::make_unique<SilentCall>(ssh_port_, "127.0.0.5"));
        EXPECT_THAT(silent.back()->greeting(), ::testing::StartsWith("SSH-2.0-")) << i;
    }
    SilentCall beyond(ssh_port_, "127.0.0.5");
    EXPECT_EQ(beyond.greeting(), "");
    const nlohmann::json told =
        nlohmann::json::parse(server_->wait_for_line("\"event\":\"too many from address\"", limit));
    EXPECT_EQ(told["door"], "ssh");
    // Another address is greeted meanwhile.
    SilentCall other(ssh_port_, "127.0.0.6");
    EXPECT_THAT(other.greeting(), ::testing::StartsWith("SSH-2.0-"));
}

// One address's lines at the logon prompts are counted over both doors; a caller the SSH door
// has let in is no longer at them.
TEST_F(SshDoorTest, TelnetAndSshCallsFromOneAddressShareItsLinesAtTheLogonPrompts) {
    serve();
    TelnetClient telnet(server_->port(), "127.0.0.7");
    telnet.read_until("User-id: ", limit);
    auto silent = std::make_unique<SilentCall>(ssh_port_, "127.0.0.7");
    ASSERT_THAT(silent->greeting(), ::testing::StartsWith("SSH-2.0-"));
    TelnetClient beyond(server_->port(), "127.0.0.7");
    beyond.read_until("Too many calls from your address are logging on.", limit);
    EXPECT_EQ(SilentCall(ssh_port_, "127.0.0.7").greeting(), "");

    // The silent caller leaves; ALICE comes in by key from the same address and is let in.
    silent.reset();
    SshCall alice_call = with_key("ALICE", "ALICE");
    alice_call.from = "127.0.0.7";
    std::optional<SshClient> alice;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        alice.emplace(alice_call);
        try {
            alice->read_until("Your choice: ", limit);
            break;
        } catch (const SshReadFailed&) {
            alice.reset();  // the door had not seen the silent caller go yet
        }
    }
    ASSERT_TRUE(alice);
    // On-line, she holds no place: another telnet caller from the address gets the prompt.
    TelnetClient second(server_->port(), "127.0.0.7");
    second.read_until("User-id: ", limit);
}

TEST_F(SshDoorTest, TheSshDoorServesAloneWithTheTelnetDoorOff) {
    serve({"--listen", "off", "--json"});
    EXPECT_EQ(server_->port(), 0);
    for (const std::string& line : server_->lines())
        if (line.find("\"event\":\"listening\"") != std::string::npos) {
            EXPECT_FALSE(nlohmann::json::parse(line).contains("address")) << line;
        }
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
    alice.type("G\r");
    alice.read_until("Goodbye", limit);
    EXPECT_EQ(alice.wait_for_exit(limit), 0) << alice.pending();
}

// The logon deadline counts host seconds, as the telnet door's does: at 60 host seconds to the
// real one, a caller who has not logged on is let go after a real second.
TEST_F(SshDoorTest, ACallerWhoHasNotLoggedOnByTheDeadlineIsLetGo) {
    serve({"--clock-rate", "60", "--json"});
    SilentCall silent(ssh_port_);
    ASSERT_THAT(silent.greeting(), ::testing::StartsWith("SSH-2.0-"));
    EXPECT_TRUE(silent.closed_by_door());
    const nlohmann::json told =
        nlohmann::json::parse(server_->wait_for_line("\"event\":\"logon too long\"", limit));
    EXPECT_EQ(told["door"], "ssh");
    EXPECT_EQ(told["seconds"], server::logon_deadline_seconds);
}

TEST_F(SshDoorTest, ACallerWhoLoggedOnBeforeTheDeadlineStaysOnPastIt) {
    const int rate = 20;  // the deadline three real seconds after the call
    serve({"--clock-rate", std::to_string(rate)});
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(server::logon_deadline_seconds * 1500 / rate));
    alice.type("W\r");
    alice.read_until("Your choice: ", limit);
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, Not(HasSubstr("logon too long")));
}

// Two thirds of the deadline at the password prompt, then the right password: let in.
TEST_F(SshDoorTest, ACallerWhoAuthenticatesLateButBeforeTheDeadlineIsLetIn) {
    const int rate = 6;  // the deadline ten real seconds after the call
    serve({"--clock-rate", std::to_string(rate)});
    SshClient alice(with_password("ALICE"));
    alice.read_until("password: ", limit);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(server::logon_deadline_seconds * 2 / 3 * 1000 / rate));
    alice.type("alice-secret\r");
    alice.read_until("Your choice: ", limit);
    server_->wait_for_line("logon ALICE from 127.0.0.1:", limit);
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, Not(HasSubstr("logon too long")));
}

TEST_F(SshDoorTest, AUserOnLineByTelnetAlreadyIsToldSoAndTheSshCallEnds) {
    serve();
    TelnetClient telnet(server_->port());
    telnet.read_until("User-id: ", limit);
    telnet.send_line("ALICE");
    telnet.read_until("Password: ", limit);
    telnet.send_line("alice-secret");
    telnet.read_until("Your choice: ", limit);

    SshClient again(with_key("ALICE", "ALICE"));
    again.read_until("You are on-line on another line already.", limit);
    EXPECT_EQ(again.wait_for_exit(limit), 0) << again.pending();
    // Not asked for another user-id: the door's caller is ALICE or no one.
    EXPECT_THAT(again.pending(), Not(HasSubstr("User-id:")));
    // Another user comes in by the same door meanwhile.
    SshClient dora(with_key("DORA", "DORA"));
    dora.read_until("Your choice: ", limit);
}

TEST_F(SshDoorTest, AKeyLogonWaitsWhileAnotherProgramKeepsReadersOutOfTheAccounts) {
    serve();
    auto held = std::make_unique<HeldLock>(bbs_.path() / "accounts.dat", HeldLock::Kind::exclusive);
    SshClient alice(with_key("ALICE", "ALICE"));
    server_->wait_for_line("on-line yet: another program keeps readers out", limit);
    held.reset();
    EXPECT_THAT(alice.read_until("Your choice: ", limit), HasSubstr("Main menu"));
    server_->wait_for_line("logon ALICE", limit);
}

TEST_F(SshDoorTest, AKeyLogonThatWaitsTooLongAsksTheCallerToTryAgainAndEndsTheCall) {
    serve();
    HeldLock held(bbs_.path() / "accounts.dat", HeldLock::Kind::exclusive);
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("The board is busy just now. Please try again in a moment.", limit);
    EXPECT_EQ(alice.wait_for_exit(limit), 0) << alice.pending();
    EXPECT_THAT(alice.pending(), Not(HasSubstr("User-id:")));
    // A try each second, ten in all, and none of them a failed logon.
    for (int i = 0; i < 10; ++i)
        server_->wait_for_line("on-line yet: another program keeps readers out", limit);
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, Not(HasSubstr("failed logon")));
}

// The door's look-up of a caller's keys waits a moment for keys.dat: another program writing it
// (the sysop adding a key) lets readers on, and the key in; one that keeps readers out past the
// wait lets no key in and the view says why, and once it has gone the key is let in again.
TEST_F(SshDoorTest, AKeyFileKeptFromReadersPastTheDoorsWaitLetsNoKeyInUntilItIsFree) {
    serve();
    {
        HeldLock writer(bbs_.path() / "keys.dat", HeldLock::Kind::write);
        SshClient alice(with_key("ALICE", "ALICE"));
        alice.read_until("Your choice: ", limit);
        alice.type("G\r");
        EXPECT_EQ(alice.wait_for_exit(limit), 0) << alice.pending();
    }
    {
        HeldLock readers_out(bbs_.path() / "keys.dat", HeldLock::Kind::exclusive);
        SshClient refused(with_key("ALICE", "ALICE"));
        EXPECT_EQ(refused.wait_for_exit(limit), 255);
        EXPECT_THAT(refused.pending(), HasSubstr("Permission denied"));
        server_->wait_for_line("an SSH key cannot be checked: ", limit);
    }
    SshClient alice(with_key("ALICE", "ALICE"));
    alice.read_until("Your choice: ", limit);
}

TEST_F(SshDoorTest, AKeyFileThatIsNotTheHostsLetsNoKeyInAndTheViewSaysWhy) {
    fs::remove(bbs_.path() / "keys.dat");
    bbs_.write_file("keys.dat", "not a database at all, but long enough to be read as one\n");
    fs::permissions(bbs_.path() / "keys.dat", fs::perms(0600));
    serve();
    SshClient refused(with_key("ALICE", "ALICE"));
    EXPECT_EQ(refused.wait_for_exit(limit), 255);
    EXPECT_THAT(refused.pending(), HasSubstr("Permission denied"));
    server_->wait_for_line("an SSH key cannot be checked: ", limit);
    // Her password still lets her in.
    SshClient alice(with_password("ALICE"));
    EXPECT_THAT(log_on_with_password(alice, "alice-secret"), HasSubstr("Main menu"));
}

TEST(SshDoorOptions, ACommandLineThatLeavesNoDoorOrNamesNoAddressIsRefused) {
    TempDir root;
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--listen", "off", "--ssh", "off"},
         "--listen off and --ssh off leave no door open for callers"},
        {{"--listen", "off"}, "--listen off and --ssh off leave no door open for callers"},
        {{"--ssh", "2222"}, "--ssh: \"2222\": expected ADDRESS:PORT"},
        {{"--ssh", "127.0.0.1:65536"}, "--ssh: \"127.0.0.1:65536\": expected ADDRESS:PORT"},
        {{"--ssh", "[::1]"}, "--ssh: \"[::1]\": expected ADDRESS:PORT"},
        {{"--night-at", "off"}, "--night-at: \"off\": expected HH:MM"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"serve", "--dir", root.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 2) << c.error;
        EXPECT_THAT(result.err, HasSubstr(c.error));
    }
}

TEST_F(SshDoorTest, ANameInPlaceOfAnAddressIsRefusedBeforeAnyCallerIsTaken) {
    const CommandResult result =
        run_zantok({"serve", "--dir", bbs_.path().string(), "--listen", "127.0.0.1:0", "--ssh",
                    "localhost:2222", "--date", "2026-12-22", "--time", "19:30:00"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("cannot listen for SSH on \"localhost\": it is not an IPv4 "
                                      "or IPv6 address"));
}

TEST_F(SshDoorTest, ACommandIsRefusedPolitely) {
    serve();
    SshCall call = with_key("ALICE", "ALICE");
    call.command = "cat /etc/passwd";
    SshClient alice(call);
    EXPECT_EQ(alice.wait_for_exit(limit), 1);
    EXPECT_THAT(alice.pending(), HasSubstr("This board runs no commands"));
    EXPECT_THAT(alice.pending(), Not(HasSubstr("root:")));
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, Not(HasSubstr("logon ALICE"))) << "a command must not log on";
}

}  // namespace
}  // namespace zantok::testing
