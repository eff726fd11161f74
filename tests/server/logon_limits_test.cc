// The logon limits on a clock of the test's: the free failures and the first held check, the
// wait doubling to its ceiling, the window passing an old failure, a right password's address
// made the user's own and no count cleared, and each spell told once.
#include "server/logon_limits.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zantok::server {
namespace {

using namespace std::chrono_literals;
using Outcome = LogonLimits::Outcome;
using TimePoint = LogonLimits::TimePoint;

// The limits of a board, on a clock that moves only when the test says.
class TestClock {
  public:
    LogonLimits::Clock clock() {
        return [this] { return now_; };
    }
    void set(std::chrono::milliseconds since_start) { now_ = start + since_start; }
    static inline const TimePoint start = TimePoint() + 24h;

  private:
    TimePoint now_ = start;
};

// One thing that happened to a check: at a moment, for a user-id from an address ("" none).
struct Event {
    std::chrono::milliseconds at;
    const char* user_id;
    const char* address;
    // started and finished so; or only started, and still under way.
    std::optional<Outcome> outcome;
};

struct LimitCase {
    const char* what;
    std::vector<Event> events;
    // Then a check is asked about.
    std::chrono::milliseconds asked_at;
    const char* user_id;
    const char* address;
    bool may_start;
    // When it could, counted from the clock's start; nothing: once a check under way ends.
    std::optional<std::chrono::milliseconds> not_before;
};

Event failed(std::chrono::milliseconds at, const char* user_id, const char* address = "A") {
    return {at, user_id, address, Outcome::failed};
}

std::vector<Event> failures(int count, const char* user_id = "ALICE", const char* address = "A",
                            std::chrono::milliseconds each = 1s) {
    std::vector<Event> events;
    for (int i = 0; i < count; ++i) events.push_back(failed(each * i, user_id, address));
    return events;
}

std::vector<Event> and_then(std::vector<Event> events, const std::vector<Event>& more) {
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

const LimitCase limit_cases[] = {
    // The fifth failure is free, the sixth check waits 2 s after it, and not a millisecond less.
    {"the fifth check is free", failures(4), 3s, "ALICE", "B", true, std::nullopt},
    {"the sixth check is held", failures(5), 4s, "ALICE", "B", false, 6s},
    {"the sixth check just short of the wait", failures(5), 5999ms, "ALICE", "B", false, 6s},
    {"the sixth check once the wait is over", failures(5), 6s, "ALICE", "B", true, std::nullopt},
    // Each failure doubles the wait after the latest.
    {"six failures wait 4 s", failures(6), 5s, "ALICE", "B", false, 9s},
    {"seven failures wait 8 s", failures(7), 6s, "ALICE", "B", false, 14s},
    {"thirteen failures wait 512 s", failures(13), 12s, "ALICE", "B", false, 524s},
    {"fourteen failures wait the ceiling", failures(14), 13s, "ALICE", "B", false, 613s},
    {"thirty failures still wait the ceiling", failures(30), 29s, "ALICE", "B", false, 629s},
    // The window: failures 15 minutes old are forgotten, the count falls below the free ones.
    {"an old failure still in the window",
     and_then(failures(5, "ALICE", "A", 0s), {failed(899s, "ALICE")}), 899999ms, "ALICE", "B",
     false, 903s},
    {"the window passes the old failures",
     and_then(failures(5, "ALICE", "A", 0s), {failed(899s, "ALICE")}), 900s, "ALICE", "B", true,
     std::nullopt},
    // The user-id is compared without regard to ASCII case, whatever address it came from.
    {"another spelling of the user-id", failures(5, "alice", "A"), 5s, "Alice", "C", false, 6s},
    {"another user-id is not held by ALICE's", failures(5), 5s, "BOB", "B", true, std::nullopt},
    // The address counts over every user-id it tried.
    {"an address that tried five user-ids",
     {failed(0s, "U1"), failed(1s, "U2"), failed(2s, "U3"), failed(3s, "U4"), failed(4s, "U5")},
     5s,
     "CAROL",
     "A",
     false,
     6s},
    {"another address is not held by A's",
     {failed(0s, "U1"), failed(1s, "U2"), failed(2s, "U3"), failed(3s, "U4"), failed(4s, "U5")},
     5s,
     "CAROL",
     "B",
     true,
     std::nullopt},
    {"checks without an address count for no address", failures(5, "U", ""), 5s, "CAROL", "", true,
     std::nullopt},
    // A right password clears no failures: ALICE is held elsewhere still, and A is held.
    {"a right password leaves the user-id held elsewhere",
     and_then(failures(5), {{5s, "ALICE", "B", Outcome::succeeded}}), 5s, "ALICE", "C", false, 6s},
    {"a right password makes its address ALICE's own",
     and_then(failures(5), {{5s, "ALICE", "B", Outcome::succeeded}}), 5s, "ALICE", "B", true,
     std::nullopt},
    {"a right password from another address leaves A held",
     and_then(failures(5), {{5s, "ALICE", "B", Outcome::succeeded}}), 5s, "BOB", "A", false, 6s},
    {"logging on to another account from A clears nothing of ALICE's",
     and_then(failures(5), {{5s, "MALLORY", "A", Outcome::succeeded}}), 5s, "ALICE", "B", false,
     6s},
    {"nor of A's", and_then(failures(5), {{5s, "MALLORY", "A", Outcome::succeeded}}), 5s, "BOB",
     "A", false, 6s},
    // An address ALICE logged on from is hers: guesses elsewhere do not hold her there, but her
    // address's own failures do, and another address is held as before.
    {"ALICE at an address she logged on from",
     and_then({{0s, "ALICE", "H", Outcome::succeeded}}, failures(5, "ALICE", "A")), 5s, "alice",
     "H", true, std::nullopt},
    {"ALICE at an address she has not logged on from",
     and_then({{0s, "ALICE", "H", Outcome::succeeded}}, failures(5, "ALICE", "A")), 5s, "ALICE",
     "J", false, 6s},
    {"another user-id at ALICE's address",
     and_then({{0s, "ALICE", "H", Outcome::succeeded}}, failures(5, "BOB", "A")), 5s, "BOB", "H",
     false, 6s},
    {"ALICE's address that failed itself",
     and_then({{0s, "ALICE", "H", Outcome::succeeded}}, failures(5, "ALICE", "H")), 5s, "ALICE",
     "H", false, 6s},
    {"an address she logged on from five addresses ago",
     {{0s, "ALICE", "H", Outcome::succeeded},
      {0s, "ALICE", "K1", Outcome::succeeded},
      {0s, "ALICE", "K2", Outcome::succeeded},
      {0s, "ALICE", "K3", Outcome::succeeded},
      {0s, "ALICE", "K4", Outcome::succeeded},
      failed(0s, "ALICE"),
      failed(1s, "ALICE"),
      failed(2s, "ALICE"),
      failed(3s, "ALICE"),
      failed(4s, "ALICE")},
     5s,
     "ALICE",
     "H",
     false,
     6s},
    {"an address she logged on from four addresses ago",
     {{0s, "ALICE", "H", Outcome::succeeded},
      {0s, "ALICE", "K1", Outcome::succeeded},
      {0s, "ALICE", "K2", Outcome::succeeded},
      {0s, "ALICE", "K3", Outcome::succeeded},
      failed(0s, "ALICE"),
      failed(1s, "ALICE"),
      failed(2s, "ALICE"),
      failed(3s, "ALICE"),
      failed(4s, "ALICE")},
     5s,
     "ALICE",
     "H",
     true,
     std::nullopt},
    // A check the host could not do is no guess.
    {"checks the host could not do",
     {{0s, "ALICE", "A", Outcome::not_counted},
      {1s, "ALICE", "A", Outcome::not_counted},
      {2s, "ALICE", "A", Outcome::not_counted},
      {3s, "ALICE", "A", Outcome::not_counted},
      {4s, "ALICE", "A", Outcome::not_counted}},
     5s,
     "ALICE",
     "A",
     true,
     std::nullopt},
    // Checks under way count as if they failed: the fifth may start beside four, not beside five.
    {"three failures and one under way", and_then(failures(3), {{3s, "ALICE", "B", std::nullopt}}),
     3s, "ALICE", "C", true, std::nullopt},
    {"four failures and one under way", and_then(failures(4), {{4s, "ALICE", "B", std::nullopt}}),
     4s, "ALICE", "C", false, std::nullopt},
    {"five under way from one address",
     {{0s, "U1", "A", std::nullopt},
      {0s, "U2", "A", std::nullopt},
      {0s, "U3", "A", std::nullopt},
      {0s, "U4", "A", std::nullopt},
      {0s, "U5", "A", std::nullopt}},
     0s,
     "U6",
     "A",
     false,
     std::nullopt},
};

void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.what;
}

class LogonLimitCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LogonLimitCases, ACheckStartsOrWaitsAsTheFailuresSay) {
    const LimitCase& c = GetParam();
    TestClock clock;
    LogonLimits limits(clock.clock());
    for (const Event& event : c.events) {
        clock.set(event.at);
        limits.started(event.user_id, event.address);
        if (event.outcome)
            limits.finished(event.user_id, event.address, *event.outcome);
    }
    clock.set(c.asked_at);
    const LogonLimits::Start start = limits.may_start(c.user_id, c.address);
    EXPECT_EQ(start.now, c.may_start);
    std::optional<TimePoint> expected;
    if (c.not_before)
        expected = TestClock::start + *c.not_before;
    EXPECT_EQ(start.not_before, expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, LogonLimitCases, ::testing::ValuesIn(limit_cases),
                         zantok::testing::NamedByWhat());

TEST(LogonLimits, TheWaitDoublesFromTheFirstHoldToTheCeiling) {
    LogonLimits limits;
    std::vector<std::optional<std::chrono::seconds>> waits;
    for (int failures = 4; failures <= 16; ++failures) waits.push_back(limits.hold_after(failures));
    const std::vector<std::optional<std::chrono::seconds>> expected = {
        std::nullopt, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s, 600s, 600s, 600s};
    EXPECT_EQ(waits, expected);
}

// Each side's spell is told when a check first waits for it, not at each held check; once its
// failures fall below the free ones the spell is over, and the next is told again.
TEST(LogonLimits, EachSpellIsToldOnce) {
    TestClock clock;
    LogonLimits limits(clock.clock());
    const auto fail = [&](std::chrono::milliseconds at, const char* user_id, const char* address) {
        clock.set(at);
        limits.started(user_id, address);
        limits.finished(user_id, address, Outcome::failed);
    };
    for (int i = 0; i < 5; ++i) fail(std::chrono::seconds(i), "ALICE", "A");
    std::vector<std::string> told;
    const auto ask = [&](std::chrono::milliseconds at, const char* user_id, const char* address) {
        clock.set(at);
        for (const LogonHoldOff& held : limits.may_start(user_id, address).held_off)
            told.push_back(std::string(logon_side_words(held.side)) + " " + held.who + " " +
                           std::to_string(held.failures) + " " + std::to_string(held.wait.count()));
    };
    ask(4500ms, "ALICE", "A");
    ask(4600ms, "ALICE", "A");
    ask(4700ms, "ALICE", "B");
    EXPECT_EQ(told, (std::vector<std::string>{"user-id ALICE 5 2", "address A 5 2"}));

    told.clear();
    fail(6s, "ALICE", "A");  // after the wait; the spell goes on
    ask(7s, "alice", "A");
    EXPECT_EQ(told, std::vector<std::string>{});

    // The window passes every failure: the spell is over, and a new one is told.
    told.clear();
    clock.set(906s);
    EXPECT_EQ(limits.failures(LogonSide::user_id, "ALICE"), 0);
    EXPECT_EQ(limits.failures(LogonSide::address, "A"), 0);
    EXPECT_EQ(limits.counts_kept(), 0u) << "a count with nothing left in it is forgotten";
    for (int i = 0; i < 5; ++i) fail(std::chrono::seconds(1000 + i), "ALICE", "C");
    ask(1004s, "ALICE", "D");
    EXPECT_EQ(told, std::vector<std::string>{"user-id ALICE 5 2"});
}

// A right password clears no count and ends no spell: the user-id's failures stay for the
// window, held from any address but the ones it logged on from.
TEST(LogonLimits, ARightPasswordClearsNoCount) {
    TestClock clock;
    LogonLimits limits(clock.clock());
    for (int i = 0; i < 5; ++i) {
        limits.started("ALICE", "A");
        limits.finished("ALICE", "A", Outcome::failed);
    }
    EXPECT_EQ(limits.may_start("ALICE", "").held_off.size(), 1u);
    clock.set(1s);  // within the hold of 2 s
    limits.started("ALICE", "B");
    limits.finished("ALICE", "B", Outcome::succeeded);
    EXPECT_EQ(limits.failures(LogonSide::user_id, "ALICE"), 5);
    EXPECT_EQ(limits.failures(LogonSide::address, "A"), 5);
    EXPECT_EQ(limits.failures(LogonSide::address, "B"), 0);
    const LogonLimits::Start elsewhere = limits.may_start("ALICE", "C");
    EXPECT_FALSE(elsewhere.now);
    EXPECT_EQ(elsewhere.held_off.size(), 0u) << "the same spell, told already";
    EXPECT_TRUE(limits.may_start("ALICE", "B").now);
}

// Guesses sprayed over many user-ids, each tried once and never again, are forgotten once the
// window has passed them: now and then every count is swept, not only the one looked at.
TEST(LogonLimits, UserIdsTriedOnceAreForgottenAfterTheWindow) {
    for (const auto& [last_at, kept] :
         {std::pair{899s, size_t{1024}}, std::pair{900s, size_t{1}}}) {
        TestClock clock;
        LogonLimits limits(clock.clock());
        for (int i = 0; i < 1023; ++i) {
            limits.started("SPRAYED" + std::to_string(i), "");
            limits.finished("SPRAYED" + std::to_string(i), "", Outcome::failed);
        }
        clock.set(last_at);
        limits.started("LAST", "");
        limits.finished("LAST", "", Outcome::failed);
        EXPECT_EQ(limits.counts_kept(), kept) << "the last at " << last_at.count() << " s";
    }
}

}  // namespace
}  // namespace zantok::server
