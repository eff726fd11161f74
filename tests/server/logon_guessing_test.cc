// Guessing at passwords on a running board, one guess a connection as an attacker's script does:
// against one user from several addresses, whose sixth check waits and whose real user gets in
// after the wait; and from one address at many user-ids, held while a caller of another address
// logs on at once. The sysop's view and the audit trail say so once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "runtime/credentials.h"
#include "server/serve_limits.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr auto limit = 60s;

// A board with ALICE and BOB, both with passwords, its view in JSON.
class LogonGuessing : public ::testing::Test {
  protected:
    LogonGuessing()
        : bbs_({.classes = {{.name = "FREE", .class_days = 30}},
                .accounts = {{.user_id = "ALICE",
                              .real_name = "Alice",
                              .class_name = "FREE",
                              .days_left = 30,
                              .credits = 1000},
                             {.user_id = "BOB",
                              .real_name = "Bob",
                              .class_name = "FREE",
                              .days_left = 30,
                              .credits = 1000}}}) {
        Credentials credentials(bbs_.path());
        credentials.set_password("ALICE", "alice-secret");
        credentials.set_password("BOB", "bob-secret");
        server_.emplace(bbs_.path(), std::vector<std::string>{"--json", "--channels", "16"});
    }

    // One guess on a connection of its own from the address, hung up once the view has told the
    // failure; the view's line of it.
    nlohmann::json guess(const std::string& from, const std::string& user_id) {
        TelnetClient line(server_->port(), from);
        line.read_until("User-id: ", limit);
        line.send_line(user_id);
        line.read_until("Password: ", limit);
        line.send_line("a guess");
        const nlohmann::json failed =
            nlohmann::json::parse(server_->wait_for_line("\"event\":\"failed logon\"", limit));
        line.hang_up();
        return failed;
    }

    // The view's lines of the event.
    std::vector<nlohmann::json> events(const std::string& event) const {
        std::vector<nlohmann::json> found;
        for (const std::string& line : server_->lines()) {
            const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
            if (!parsed.is_discarded() && parsed.value("event", "") == event)
                found.push_back(parsed);
        }
        return found;
    }

    std::vector<AuditEntry> audited(const std::string& summary) const {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : AuditTrail::read_directory(bbs_.path()))
            if (entry.summary == summary)
                found.push_back(entry);
        return found;
    }

    // Five guesses at ALICE from three addresses, each under its own limit, then a sixth from a
    // fourth: the sixth waits for the hold after the fifth (not a measure of speed: no check can
    // be quicker than the hold, less the moments between the fifth's count and the test's
    // hearing of it).
    void guess_six_times_at_alice() {
        for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2", "127.0.0.3"}) {
            const nlohmann::json failed = guess(from, "ALICE");
            EXPECT_THAT(failed["address"].get<std::string>(), HasSubstr(std::string(from) + ":"));
        }
        EXPECT_EQ(events("held off").size(), 0u) << "five failures are free";
        const auto sixth_asked = Clock::now();
        guess("127.0.0.5", "ALICE");
        EXPECT_GE(Clock::now() - sixth_asked, server::first_logon_hold - 500ms);
    }

    // The real ALICE logs on from 127.0.0.1, after the sixth failure's doubled hold.
    void alice_logs_on() {
        TelnetClient alice(server_->port());
        alice.read_until("User-id: ", limit);
        alice.send_line("alice");
        alice.read_until("Password: ", limit);
        const auto real_asked = Clock::now();
        alice.send_line("alice-secret");
        alice.read_until("Your choice: ", limit);
        EXPECT_GE(Clock::now() - real_asked, 2 * server::first_logon_hold - 500ms)
            << "the sixth failure doubled the wait";
        server_->wait_for_line("\"event\":\"logon\"", limit);
    }

    BbsDirectory bbs_;
    std::optional<ServerProcess> server_;
};

// Guesses at one user from many connections and addresses, none of them past its own limit:
// the user-id's count holds the sixth, and the real user gets in after the wait.
TEST_F(LogonGuessing, GuessesAtOneUserFromManyAddressesWaitAndTheRealUserGetsInAfter) {
    guess_six_times_at_alice();
    alice_logs_on();
}

// The board tells the sysop, and the audit trail, once per spell.
TEST_F(LogonGuessing, TheViewAndTheAuditTrailTellTheHoldOffOnce) {
    guess_six_times_at_alice();
    alice_logs_on();
    const std::vector<nlohmann::json> held = events("held off");
    ASSERT_EQ(held.size(), 1u) << "one spell, told once however many checks waited";
    EXPECT_EQ(held[0]["held"], "user-id");
    EXPECT_EQ(held[0]["who"], "ALICE");
    EXPECT_EQ(held[0]["failures"], server::free_failed_logons);
    EXPECT_EQ(held[0]["channel"], nullptr);
    const std::vector<AuditEntry> audit = audited("Logons held off");
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_THAT(audit[0].detail, HasSubstr("user-id \"ALICE\" held off after 5 failed logons"));
}

// One address guessing at five user-ids is held for the next, whichever it is; a caller of
// another address logs on meanwhile without waiting for it.
TEST_F(LogonGuessing, AnAddressGuessingAtManyUserIdsIsHeldAndOthersAreNot) {
    for (const char* user_id : {"CAROL", "DAVE", "ERIN", "FRANK", "GRACE"})
        guess("127.0.0.9", user_id);

    TelnetClient held(server_->port(), "127.0.0.9");
    held.read_until("User-id: ", limit);
    held.send_line("BOB");
    held.read_until("Password: ", limit);
    held.send_line("bob-secret");
    server_->wait_for_line("\"event\":\"held off\"", limit);

    TelnetClient alice(server_->port(), "127.0.0.10");
    alice.read_until("User-id: ", limit);
    alice.send_line("ALICE");
    alice.read_until("Password: ", limit);
    alice.send_line("alice-secret");
    alice.read_until("Your choice: ", limit);
    // BOB's right password from the held address is answered after the hold, and lets him on.
    held.read_until("Your choice: ", limit);

    std::vector<std::string> logons;
    for (int i = 0; i < 2; ++i)
        logons.push_back(
            nlohmann::json::parse(server_->wait_for_line("\"event\":\"logon\"", limit))["user"]);
    EXPECT_EQ(logons, (std::vector<std::string>{"ALICE", "BOB"}));
    const std::vector<nlohmann::json> told = events("held off");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["held"], "address");
    EXPECT_EQ(told[0]["who"], "127.0.0.9");
    EXPECT_EQ(audited("Logons held off").size(), 1u);
}

}  // namespace
}  // namespace zantok::testing
