// The pool of password checks with a verifier of the test's: the addresses served in turn, so
// that one address's flood does not keep another's check waiting behind it; a check held by the
// logon limits holding no thread; and each hold-off told on the loop once.
#include "server/password_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "server/serve_limits.h"

namespace zantok::server {
namespace {

using namespace std::chrono_literals;
using Verdict = PasswordChecker::Verdict;

// Takes a while over each check, as a hash does; a password "right" matches.
class SlowVerifier final : public PasswordChecker::Verifier {
  public:
    Verdict check(const std::string&, const std::string& password, std::string&) override {
        std::this_thread::sleep_for(20ms);
        return password == "right" ? Verdict::matches : Verdict::wrong_password;
    }
};

PasswordChecker::VerifierMaker slow_verifiers() {
    return [] { return std::make_unique<SlowVerifier>(); };
}

// A checker and the loop its answers come to; each answer's name is noted in the order it came.
class PoolTest : public ::testing::Test {
  protected:
    void make(unsigned threads, LogonLimits::Rules rules = LogonLimits::serve_rules()) {
        checker_ = std::make_unique<PasswordChecker>(loop_, slow_verifiers(), threads,
                                                     std::chrono::steady_clock::now, rules);
        checker_->on_hold_off([this](const LogonHoldOff& held) {
            told_.push_back(std::string(logon_side_words(held.side)) + " " + held.who);
        });
    }
    void check(const std::string& name, const std::string& user_id, const std::string& password,
               const std::string& address) {
        ++asked_;
        checker_->check(user_id, password, address, [this, name](Verdict verdict) {
            answered_.push_back(name + (verdict == Verdict::matches ? " matches" : ""));
        });
    }
    // Runs the loop until every check asked has its answer.
    void answers() {
        // The loop that ran out of work after the last answer runs again.
        loop_.restart();
        auto busy = asio::make_work_guard(loop_);
        const auto give_up = std::chrono::steady_clock::now() + 60s;  // a safety net only
        while (answered_.size() < asked_ && std::chrono::steady_clock::now() < give_up)
            loop_.run_one_for(100ms);
        ASSERT_EQ(answered_.size(), asked_);
    }
    size_t place_of(const std::string& name) const {
        for (size_t i = 0; i < answered_.size(); ++i)
            if (answered_[i].rfind(name, 0) == 0)
                return i;
        return answered_.size();
    }

    asio::io_context loop_;
    std::unique_ptr<PasswordChecker> checker_;
    size_t asked_ = 0;
    std::vector<std::string> answered_;
    std::vector<std::string> told_;
};

// Forty checks from one address, then one from another: the other's is answered among the first
// few, not after the flood; the flood's own come in the order asked.
TEST_F(PoolTest, AnotherAddressIsServedBetweenAFloodsChecks) {
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        answered_.clear();
        asked_ = 0;
        // Free failures enough that the flood is never held: only the order is looked at.
        make(threads, {1000, 2s, 600s, 900s});
        for (int i = 0; i < 40; ++i)
            check("flood " + std::to_string(i), "USER" + std::to_string(i), "wrong",
                  "10.0.0.1:" + std::to_string(40000 + i));
        check("other", "ALICE", "right", "10.0.0.2:50000");
        answers();
        EXPECT_LE(place_of("other"), 2 * threads) << "served in turn with the flood's address";
        EXPECT_LT(place_of("other"), place_of("flood 39"));
        EXPECT_EQ(answered_[place_of("other")], "other matches");
        size_t last = 0;
        for (int i = 0; i < 40; i += 8) {
            const size_t at = place_of("flood " + std::to_string(i));
            EXPECT_GE(at + threads, last) << "flood " << i;
            last = at;
        }
        checker_.reset();
    }
}

// Past the free failures a user-id's next check waits, and so does its address's; meanwhile the
// thread checks others, and the held checks are answered after them. Each hold-off is told once,
// however many checks wait for it.
TEST_F(PoolTest, AHeldCheckHoldsNoThreadAndItsSpellIsToldOnce) {
    make(1, {2, 2s, 600s, 900s});
    check("first", "ALICE", "wrong", "10.0.0.1");
    check("second", "ALICE", "wrong", "10.0.0.1");
    answers();
    check("held", "ALICE", "right", "10.0.0.3");
    check("held too", "ALICE", "right", "10.0.0.4");
    check("dave", "DAVE", "right", "10.0.0.1:1234");
    check("bob", "BOB", "right", "10.0.0.5");
    check("carol", "CAROL", "right", "10.0.0.6");
    answers();
    EXPECT_EQ(answered_,
              (std::vector<std::string>{"first", "second", "bob matches", "carol matches",
                                        "dave matches", "held matches", "held too matches"}));
    EXPECT_EQ(told_, (std::vector<std::string>{"user-id ALICE", "address 10.0.0.1"}));
}

// A check whose caller hung up while it waited is dropped when its turn comes: never answered,
// and the others behind it do not wait for its hash.
TEST_F(PoolTest, ACheckWhoseCallerHasGoneIsDropped) {
    make(1, {2, 2s, 600s, 900s});
    check("first", "ALICE", "wrong", "10.0.0.1");
    check("second", "ALICE", "wrong", "10.0.0.1");
    answers();
    auto gone = std::make_shared<int>(0);
    auto there = std::make_shared<int>(0);
    checker_->check(
        "ALICE", "right", "10.0.0.2", [this](Verdict) { answered_.push_back("gone"); }, {}, gone);
    checker_->check(
        "ALICE", "right", "10.0.0.3", [this](Verdict) { answered_.push_back("there"); }, {}, there);
    ++asked_;
    gone.reset();
    answers();
    // A moment more for an answer that should never come.
    loop_.restart();
    loop_.run_for(200ms);
    EXPECT_EQ(answered_, (std::vector<std::string>{"first", "second", "there"}));
}

TEST(PasswordCheckerAddress, LosesItsPortAndKeepsTheRest) {
    const std::pair<std::string, std::string> cases[] = {
        {"127.0.0.1:40312", "127.0.0.1"},
        {"[::1]:40312", "::1"},
        {"127.0.0.2", "127.0.0.2"},
        {"::1", "::1"},
        {"[fe80::1%eth0]:23", "fe80::1%eth0"},
        {"", ""},
    };
    for (const auto& [given, address] : cases)
        EXPECT_EQ(PasswordChecker::address_without_port(given), address) << given;
}

TEST(PasswordCheckerPool, HasHalfTheCoresWithinItsBounds) {
    const unsigned size = PasswordChecker::pool_size();
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, most_password_threads);
}

// ZANTOK_PASSWORD_THREADS within the pool's bounds is the pool's size, its edges included; a
// number beyond them, or none, leaves the pool at its own size.
TEST(PasswordCheckerPool, TakesAThreadCountWithinItsBoundsAndNoOther) {
    const char* before = std::getenv("ZANTOK_PASSWORD_THREADS");
    const std::optional<std::string> kept =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::unsetenv("ZANTOK_PASSWORD_THREADS");
    const unsigned own = PasswordChecker::pool_size();
    const std::string most = std::to_string(most_password_threads);
    const std::string one_more = std::to_string(most_password_threads + 1);
    const std::pair<std::string, unsigned> cases[] = {
        {"1", 1u},    {most, most_password_threads}, {one_more, own}, {"0", own}, {"-1", own},
        {"two", own},
    };
    for (const auto& [given, size] : cases) {
        ::setenv("ZANTOK_PASSWORD_THREADS", given.c_str(), 1);
        EXPECT_EQ(PasswordChecker::pool_size(), size) << given;
    }
    if (kept)
        ::setenv("ZANTOK_PASSWORD_THREADS", kept->c_str(), 1);
    else
        ::unsetenv("ZANTOK_PASSWORD_THREADS");
}

}  // namespace
}  // namespace zantok::server
