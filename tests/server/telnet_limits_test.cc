// The limits on what a caller sends: a subnegotiation that goes on, and input that floods.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/input_budget.h"
#include "server/subnegotiation_guard.h"

namespace zantok::server {
namespace {

// 0x18 is the option byte, so each subnegotiation opened with this already holds one byte that
// counts toward the limit.
const std::string iac_sb = "\xff\xfa\x18";
const std::string iac_se = "\xff\xf0";

// The guard takes 99 bytes between IAC SB and IAC SE: the option and 98 more pass, 99 more make
// 100 and fail. A subnegotiation that never ends is refused on its length alone, without waiting
// for IAC SE.
TEST(SubnegotiationGuard, ASubnegotiationMayCarryItsLimitAndNoMore) {
    struct Case {
        const char* what;
        std::string bytes;
        bool passes;
    };
    const Case cases[] = {
        {"data only", std::string(5000, 'a'), true},
        {"the option and 98 bytes", iac_sb + std::string(98, 'x') + iac_se, true},
        {"the option and 99 bytes", iac_sb + std::string(99, 'x') + iac_se, false},
        {"never ended", iac_sb + std::string(5000, 'x'), false},
        {"many short ones",
         [] {
             // Each holds 91 bytes, so 9100 in all pass only because the count starts again with
             // every subnegotiation.
             std::string many;
             for (int i = 0; i < 100; ++i) many += iac_sb + std::string(90, 'x') + iac_se;
             return many;
         }(),
         true},
        // The option byte counts; fifty doubled IACs are fifty bytes.
        {"IAC IAC inside counts once",
         iac_sb + std::string(48, 'x') + std::string(100, '\xff') + iac_se, true},
        {"IAC IAC inside, one over",
         iac_sb + std::string(49, 'x') + std::string(100, '\xff') + iac_se, false},
        {"IAC IAC outside is data", std::string(400, '\xff') + "ab", true},
        {"negotiation is no subnegotiation",
         std::string("\xff\xfb\x01\xff\xfd\x03") + std::string(500, 'a'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new guard for each case, since one left inside an open subnegotiation would count the
        // next case's bytes too.
        SubnegotiationGuard guard(99);
        EXPECT_EQ(guard.pass(c.bytes), c.passes);
    }
}

// IAC and SB come in separate calls, so the guard must remember a lone IAC. The first x is the
// option: 6 + 4 reaches the limit of 10, and the eleventh byte fails.
TEST(SubnegotiationGuard, CountsAcrossThePiecesTheBytesComeIn) {
    SubnegotiationGuard guard(10);
    EXPECT_TRUE(guard.pass("\xff"));
    EXPECT_TRUE(guard.pass("\xfa"));
    EXPECT_TRUE(guard.pass(std::string(6, 'x')));
    EXPECT_TRUE(guard.pass(std::string(4, 'x')));
    EXPECT_FALSE(guard.pass("x"));
}

TEST(InputBudget, ABurstFitsAndTheAllowanceComesBackWithTime) {
    using namespace std::chrono_literals;
    const auto start = InputBudget::Clock::time_point{} + 1h;
    // A burst of 100, refilled at 10 a second; times are passed in, so the test never sleeps.
    InputBudget budget(100, 10, start);
    EXPECT_TRUE(budget.spend(100, start));
    EXPECT_FALSE(budget.spend(1, start));
    EXPECT_FALSE(budget.spend(11, start + 1s));  // ten came back, not eleven
    EXPECT_TRUE(budget.spend(10, start + 1s));
    // Never more than the burst, however long the line was quiet.
    EXPECT_FALSE(budget.spend(101, start + 1000s));
    // 1000 seconds would refill 10000, but the budget stops at 100.
    EXPECT_TRUE(budget.spend(100, start + 1000s));
    // A refused spend takes nothing.
    InputBudget other(100, 10, start);
    EXPECT_FALSE(other.spend(101, start));
    EXPECT_TRUE(other.spend(100, start));
}

}  // namespace
}  // namespace zantok::server
