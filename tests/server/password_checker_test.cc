// The logon's password check off the loop: which of a right password, an unknown user-id, an
// account without a password and a wrong password it was, and files it cannot read.
#include "server/password_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "runtime/credentials.h"
#include "runtime/keyed_store.h"
#include "tests/support/held_lock.h"
#include "tests/support/test_bbs.h"

namespace zantok::server {
namespace {

using namespace std::chrono_literals;
using testing::BbsDirectory;
using testing::HeldLock;
using Verdict = PasswordChecker::Verdict;

const std::string zoe = "ZO\xc3\x8b";

testing::BbsContents callers() {
    const auto account = [](const std::string& user_id) {
        return AccountFields{
            .user_id = user_id, .real_name = user_id, .class_name = "FREE", .days_left = 30};
    };
    return {.classes = {{.name = "FREE", .class_days = 30}},
            .accounts = {account("ALICE"), account("NOPASS"), account(zoe)}};
}

// What one check answered, and the errors it told first.
struct Answer {
    Verdict verdict;
    std::vector<std::string> errors;
};

// A checker on a BBS of callers, with the loop its answers come back on. ALICE and ZOË have
// passwords; NOPASS has an account and none; GHOST has a password and no account.
class PasswordCheckerTest : public ::testing::Test {
  protected:
    PasswordCheckerTest() : bbs_(callers()) {
        Credentials credentials(bbs_.path());
        credentials.set_password("ALICE", "alice-secret");
        credentials.set_password(zoe, "zo\xc3\xab's secret");
        credentials.set_password("GHOST", "ghost-secret");
    }

    PasswordChecker& checker() {
        if (!checker_)
            checker_.emplace(loop_, bbs_.path(), 100ms);
        return *checker_;
    }

    Answer check(const std::string& user_id, const std::string& password) {
        std::optional<Verdict> verdict;
        std::vector<std::string> errors;
        checker().check(
            user_id, password, [&](Verdict answer) { verdict = answer; },
            [&](std::string error) { errors.push_back(std::move(error)); });
        // The loop that ran out of work after the last answer runs again.
        loop_.restart();
        auto busy = asio::make_work_guard(loop_);
        // A safety net only: an answer that takes this long has failed.
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!verdict && std::chrono::steady_clock::now() < give_up) loop_.run_one_for(1s);
        if (!verdict)
            throw std::runtime_error("no answer for " + user_id);
        return {*verdict, errors};
    }

    const BbsDirectory& bbs() const { return bbs_; }
    const std::filesystem::path& directory() const { return bbs_.path(); }

  private:
    BbsDirectory bbs_;
    asio::io_context loop_;
    std::optional<PasswordChecker> checker_;
};

TEST_F(PasswordCheckerTest, TellsWhichOfTheFailuresItWas) {
    struct Case {
        std::string user_id;
        std::string password;
        Verdict verdict;
    };
    const Case cases[] = {
        {"ALICE", "alice-secret", Verdict::matches},
        {"alice", "alice-secret", Verdict::matches},
        {zoe, "zo\xc3\xab's secret", Verdict::matches},
        {"ALICE", "alice-secreT", Verdict::wrong_password},
        {"ALICE", "", Verdict::wrong_password},
        {zoe, "alice-secret", Verdict::wrong_password},
        {"NOPASS", "anything", Verdict::no_password},
        {"nopass", "", Verdict::no_password},
        {"NOBODY", "alice-secret", Verdict::unknown_user_id},
        {"ALICE ", "alice-secret", Verdict::unknown_user_id},  // a user-id is compared whole
        // A password left behind by an account that went: the user-id is no account, and a
        // right password is left to the board's logon to refuse.
        {"GHOST", "wrong", Verdict::unknown_user_id},
        {"GHOST", "ghost-secret", Verdict::matches},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.user_id + "\" with \"" + c.password + "\"");
        const Answer answer = check(c.user_id, c.password);
        EXPECT_EQ(answer.verdict, c.verdict);
        EXPECT_EQ(answer.errors, std::vector<std::string>{});
    }
}

// An account the sysop adds while the board runs is one at the next check.
TEST_F(PasswordCheckerTest, AnAccountAddedMeanwhileCountsAtTheNextCheck) {
    EXPECT_EQ(check("CAROL", "x").verdict, Verdict::unknown_user_id);
    bbs().put({{.user_id = "CAROL", .real_name = "Carol", .class_name = "FREE", .days_left = 30}});
    EXPECT_EQ(check("CAROL", "x").verdict, Verdict::no_password);
}

// Another process keeps readers out of accounts.dat: whether a user-id without a password is an
// account cannot be told, and the check says so, as it does for a wrong password; a right
// password needs no account look-up. Once the lock has gone, the checks tell again.
TEST_F(PasswordCheckerTest, AnAccountFileThatCannotBeReadLeavesTheFailureUnchecked) {
    auto lock = std::make_unique<HeldLock>(directory() / KeyedStore::account_file_name,
                                           HeldLock::Kind::exclusive);
    const std::string locked = "accounts.dat is locked by another process; waited 100 ms";
    for (const std::string user_id : {"NOBODY", "NOPASS"}) {
        const Answer answer = check(user_id, "x");
        EXPECT_EQ(answer.verdict, Verdict::not_checked) << user_id;
        EXPECT_EQ(answer.errors, std::vector<std::string>{"cannot tell whether \"" + user_id +
                                                          "\" is an account: " + locked});
    }
    EXPECT_EQ(check("ALICE", "wrong").verdict, Verdict::not_checked);
    const Answer right = check("ALICE", "alice-secret");
    EXPECT_EQ(right.verdict, Verdict::matches);
    EXPECT_EQ(right.errors, std::vector<std::string>{});

    lock.reset();
    EXPECT_EQ(check("NOBODY", "x").verdict, Verdict::unknown_user_id);
    EXPECT_EQ(check("NOPASS", "x").verdict, Verdict::no_password);
}

// A credentials file that is not the host's checks nothing; the error names it.
TEST_F(PasswordCheckerTest, ACredentialsFileThatCannotBeUsedChecksNothing) {
    testing::write_text(directory() / Credentials::file_name, std::string(4096, 'x'));
    for (const std::string user_id : {"ALICE", "NOPASS", "NOBODY"}) {
        const Answer answer = check(user_id, "alice-secret");
        EXPECT_EQ(answer.verdict, Verdict::not_checked) << user_id;
        ASSERT_EQ(answer.errors.size(), 1u) << user_id;
        EXPECT_NE(answer.errors[0].find("passwords.dat is not the host's credentials file"),
                  std::string::npos)
            << answer.errors[0];
    }
}

}  // namespace
}  // namespace zantok::server
