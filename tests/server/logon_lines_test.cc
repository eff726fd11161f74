// The places each calling address has at the logon prompts: so many per address and no more,
// whatever the port, each address apart, and a place given back however its line lets it go.
#include "server/logon_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zantok::server {
namespace {

TEST(LogonLines, AnAddressHasSoManyPlacesAndNoMoreWhateverItsPorts) {
    LogonLines lines(2);
    std::optional<LogonLines::Place> first = lines.take("10.0.0.1:40000");
    std::optional<LogonLines::Place> second = lines.take("10.0.0.1:40001");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(lines.take("10.0.0.1:40002"));
    EXPECT_FALSE(lines.take("10.0.0.1"));
    EXPECT_EQ(lines.taken("10.0.0.1:1"), 2u);
    // Another address, and the same host's IPv6 neighbour, are counted apart.
    EXPECT_TRUE(lines.take("10.0.0.2:40000"));
    EXPECT_TRUE(lines.take("[::1]:40000"));
}

TEST(LogonLines, APlaceComesBackWhenItsLineLetsItGoAndNotBefore) {
    LogonLines lines(1);
    std::optional<LogonLines::Place> held = lines.take("[2001:db8::1]:22");
    ASSERT_TRUE(held);
    EXPECT_FALSE(lines.take("[2001:db8::1]:23"));

    // Moved to where the line keeps it: still one place, not two and not none.
    std::optional<LogonLines::Place> kept = std::move(held);
    held.reset();
    EXPECT_EQ(lines.taken("2001:db8::1"), 1u);
    EXPECT_FALSE(lines.take("[2001:db8::1]:24"));

    kept.reset();
    EXPECT_EQ(lines.taken("2001:db8::1"), 0u);
    EXPECT_TRUE(lines.take("[2001:db8::1]:25"));
}

TEST(LogonLines, APlaceMovedOntoAnotherGivesTheOtherBack) {
    LogonLines lines(1);
    std::optional<LogonLines::Place> a = lines.take("10.0.0.1:1");
    std::optional<LogonLines::Place> b = lines.take("10.0.0.2:1");
    ASSERT_TRUE(a && b);
    *a = std::move(*b);
    EXPECT_EQ(lines.taken("10.0.0.1"), 0u);
    EXPECT_EQ(lines.taken("10.0.0.2"), 1u);
}

// Both doors take places, each on its own thread: no place is lost or counted twice.
TEST(LogonLines, PlacesTakenAndGivenBackOnTwoThreadsAddUp) {
    constexpr int rounds = 20000;
    LogonLines lines(2);
    auto door = [&] {
        for (int i = 0; i < rounds; ++i) {
            std::optional<LogonLines::Place> place = lines.take("10.0.0.1:" + std::to_string(i));
            ASSERT_TRUE(place) << i;  // two doors, two places: one each at most
        }
    };
    std::thread telnet(door);
    std::thread ssh(door);
    telnet.join();
    ssh.join();
    EXPECT_EQ(lines.taken("10.0.0.1"), 0u);
}

}  // namespace
}  // namespace zantok::server
