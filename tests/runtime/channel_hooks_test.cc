// The channels' hooks for a host that serves callers: a chosen channel, deliveries handed over as
// they happen, a filter for the variables' values and the host's own names in the same pass.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/channels.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// ALICE, whose real name holds a control sequence, and BOB, with the module started.
class ChannelHooksTest : public ::testing::Test {
  protected:
    ChannelHooksTest()
        : bbs_(
              {.classes = {{.name = "GOLD", .class_days = 30}},
               .accounts = {{.user_id = "ALICE", .real_name = "Alice\x1b[2J", .class_name = "GOLD"},
                            {.user_id = "BOB", .real_name = "Bob", .class_name = "GOLD"}}}) {
        bbs_.start();
    }

    Channels& channels() { return bbs_.runtime().channels(); }

    // An operator's text naming two variables around its %s, filled with text and injected.
    void inject_entry_23(int16_t channel, const char* text) {
        Runtime& runtime = bbs_.runtime();
        runtime.clear_output();
        channels().append_prompt("[{ZANCLUSER}] %s ({ZANCLREAL})", {text});
        runtime.variables().examined_channel = channel;
        runtime.inject_output();
    }

    TestBbs bbs_;
};

TEST_F(ChannelHooksTest, AUserGoesOnTheChannelAskedForOrNowhere) {
    channels().set_channel_count(4);
    EXPECT_EQ(channels().put_online("BOB", {.channel = 2}), 2);
    EXPECT_EQ(channels().user_on(2), "BOB");
    EXPECT_EQ(channels().user_on(0), "");

    struct Case {
        int16_t channel;
        const char* named;
    };
    for (Case c : {Case{2, "BOB is on it"}, Case{4, "4 channels"}, Case{-1, "4 channels"}}) {
        SCOPED_TRACE(c.channel);
        try {
            channels().put_online("ALICE", {.channel = c.channel});
            ADD_FAILURE() << "put on-line";
        } catch (const HostError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
        EXPECT_EQ(channels().channel_count(), 4);
    }
    // Without a channel asked for, the first without a user is still taken.
    EXPECT_EQ(channels().put_online("ALICE"), 0);
}

TEST_F(ChannelHooksTest, ASinkTakesEachDeliveryAsItHappensAndNothingIsKept) {
    channels().put_online("ALICE");
    channels().put_online("BOB");
    std::vector<std::pair<int16_t, std::string>> handed;
    channels().set_delivery_sink([&](int16_t channel, const Delivery& delivery) {
        handed.emplace_back(channel, delivery.text);
        EXPECT_EQ(delivery.kind, DeliveryKind::injected);
        EXPECT_EQ(delivery.user_id, channels().user_on(channel));
    });
    inject_entry_23(1, "one");
    inject_entry_23(0, "two");

    EXPECT_EQ(handed, (std::vector<std::pair<int16_t, std::string>>{
                          {1, "[BOB] one (Bob)"}, {0, "[ALICE] two (Alice\x1b[2J)"}}));
    EXPECT_TRUE(channels().deliveries(0).empty());
    EXPECT_TRUE(channels().deliveries(1).empty());

    channels().set_delivery_sink({});
    inject_entry_23(1, "three");
    ASSERT_EQ(channels().deliveries(1).size(), 1u);
    EXPECT_EQ(channels().deliveries(1)[0].text, "[BOB] three (Bob)");
    EXPECT_EQ(handed.size(), 2u);
}

TEST_F(ChannelHooksTest, TheFilterTakesOnlyTheValuesOfTheModulesVariables) {
    channels().put_online("ALICE");
    std::vector<std::string> filtered;
    channels().set_value_filter([&](std::string_view value) {
        filtered.emplace_back(value);
        // Appended piece by piece: GCC 12 takes a literal + a temporary string in a release
        // build for an overlapping copy.
        std::string marked = "<";
        return marked.append(value).append(">");
    });
    // The operator's text and the module's argument are left as they are.
    inject_entry_23(0, "\x1b[1m");
    ASSERT_EQ(channels().deliveries(0).size(), 1u);
    EXPECT_EQ(channels().deliveries(0)[0].text, "[<ALICE>] \x1b[1m (<Alice\x1b[2J>)");
    EXPECT_EQ(filtered, (Strings{"ALICE", "Alice\x1b[2J"}));

    // The host's own names are its own values, taken as they are.
    const OwnNames own = [](std::string_view name) -> std::optional<std::string> {
        if (name == "LINE")
            return "\x07 7";
        return std::nullopt;
    };
    EXPECT_EQ(channels().fill_variables("{LINE} {ZANCLUSER}", 0, own), "\x07 7 <ALICE>");
}

TEST_F(ChannelHooksTest, TheHostsOwnNamesComeFirstInTheSamePass) {
    channels().put_online("ALICE");
    const OwnNames own = [](std::string_view name) -> std::optional<std::string> {
        if (name == "ZANCLUSER")
            return "the host's";
        if (name == "TWICE")
            return "{ZANCLREAL}";
        return std::nullopt;
    };
    struct Case {
        const char* text;
        const char* filled;
    };
    for (Case c : {Case{"{ZANCLUSER}", "the host's"},
                   Case{"{TWICE}", "{ZANCLREAL}"},  // a value is not searched again
                   Case{"{ZANCLDAYS} {NOPE}", "0 {NOPE}"},
                   Case{"{ZANCLREAL}{TWICE}", "Alice\x1b[2J{ZANCLREAL}"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(channels().fill_variables(c.text, 0, own), c.filled);
    }
    EXPECT_EQ(channels().fill_variables("{ZANCLUSER}", 0), "ALICE");
}

}  // namespace
}  // namespace zantok::testing
