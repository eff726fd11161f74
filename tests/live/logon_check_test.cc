// The on-screen check at logon and logoff: its settings, the exemption, the rules and the prompts.
#include "live/logon_check.h"

#include <gtest/gtest.h>

#include <optional>

#include "assess/account_snapshot.h"
#include "tests/live/live_bbs.h"
#include "tests/support/loose_yes_host.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// Most tests that take an Event build a fresh LiveBbs for each one, so a logoff case never
// inherits deliveries or recorded calls from the logon case.
enum class Event { logon, logoff };

// Calls the module's routine through bbs.run and hands back its result, which the tests expect to
// be 0 whether the check warns, exempts the user or is switched off.
int16_t run_event(LiveBbs& bbs, Event event) {
    return bbs.run([&] { return event == Event::logon ? zantok_logon() : zantok_logoff(); });
}

// ALICE in GOLD with credits and days both low under the standard thresholds (100 and 7).
AccountFields alice(int32_t credits = 50, uint16_t days = 3, const std::string& keys = "") {
    return {.user_id = "ALICE",
            .real_name = "Alice Archer",
            .class_name = "GOLD",
            .days_left = days,
            .credits = credits,
            .keys = keys};
}

// BOB on channel 0 and ALICE on channel 1 logging on or off, so a prompt sent to the wrong
// channel shows.
int16_t seat_alice(LiveBbs& bbs, const AccountFields& fields, const OnlineOptions& options = {}) {
    // BOB must be seated first to take channel 0. His 3 days and 50 credits are as low as ALICE's
    // defaults, so a check that looked at the wrong channel would find something to warn about.
    bbs.online({.user_id = "BOB", .class_name = "GOLD", .days_left = 3, .credits = 50});
    int16_t channel = bbs.online(fields, options);
    // The logon and logoff routines take no argument; they find their user through this variable,
    // so it must be set before run_event.
    bbs.runtime().variables().current_channel = channel;
    // Seating the users is set-up. Clearing the recorder here lets a test compare the whole call
    // list with what the event alone did.
    bbs.recorder().clear();
    return channel;
}

// The host calls that showing one prompt takes, in order: the module's prompt file is selected
// before the entry is formatted and restored last, and the output is cleared on both sides of the
// send so no text leaks into or out of the prompt.
Strings shown(LiveBbs& bbs, int16_t entry, int16_t channel) {
    std::string p = bbs.prompt_handle();
    return {"select_prompt_file(" + p + ")",
            "clear_output()",
            "format_prompt(" + std::to_string(entry) + ", {})",
            "send_output(" + std::to_string(channel) + ")",
            "clear_output()",
            "restore_prompt_file()"};
}

TEST(LogonCheckTest, BothRulesShowEntry22ThenEntry21EachInItsOwnBracket) {
    for (Event event : {Event::logon, Event::logoff}) {
        SCOPED_TRACE(event == Event::logon ? "logon" : "logoff");
        LiveBbs bbs;
        int16_t channel = seat_alice(bbs, alice());
        // The expected calls below name channel 1 literally, so the test stops here if the seating
        // order ever changes.
        ASSERT_EQ(channel, 1);

        EXPECT_EQ(run_event(bbs, event), 0);

        // The account is loaded and the key tested before any class is read. GOLD is then read
        // twice, each read inside its own select and restore.
        Strings expected = {
            "account_of_channel(1)",
            "select_database(" + bbs.account_handle() + ")",
            "read_record(0, 5, \"ALICE\")",
            "restore_database()",
            "current_user_has_key(\"NOWARN\")",
            "select_database(" + bbs.class_handle() + ")",
            "read_record(0, 5, \"GOLD\")",
            "restore_database()",
            "select_database(" + bbs.class_handle() + ")",
            "read_record(0, 5, \"GOLD\")",
            "restore_database()",
        };
        // Entry 22, the credits warning, comes before entry 21, the days warning; swapping them
        // fails the comparison.
        for (const Strings& prompt : {shown(bbs, 22, 1), shown(bbs, 21, 1)})
            expected.insert(expected.end(), prompt.begin(), prompt.end());
        // The whole list is compared, so an extra, missing or reordered host call fails even when
        // the delivered texts are right.
        EXPECT_EQ(bbs.recorder().calls(), expected);
        EXPECT_EQ(bbs.delivered(1), (Strings{"CREDITS-WARNING22", "DAYS-WARNING21"}));
        EXPECT_EQ(bbs.delivered(0), Strings{});
        EXPECT_EQ(bbs.channels().output_text(), "");
    }
}

TEST(LogonCheckTest, AnExemptUserIsLoadedThenLeftAlone) {
    for (Event event : {Event::logon, Event::logoff}) {
        SCOPED_TRACE(event == Event::logon ? "logon" : "logoff");
        LiveBbs bbs;
        seat_alice(bbs, alice(50, 3, "NOWARN"));

        EXPECT_EQ(run_event(bbs, event), 0);

        // The list ends at the key test: an exempt user costs no class read and no prompt, though
        // both values are low.
        EXPECT_EQ(bbs.recorder().calls(),
                  (Strings{"account_of_channel(1)", "select_database(" + bbs.account_handle() + ")",
                           "read_record(0, 5, \"ALICE\")", "restore_database()",
                           "current_user_has_key(\"NOWARN\")"}));
        EXPECT_EQ(bbs.delivered(1), Strings{});
        // The snapshot is filled before the key is tested, so it holds ALICE even though she is
        // exempt.
        EXPECT_STREQ(snapshot_user_id(), "ALICE");
    }
}

// The key test promises non-zero, not 1, for a user who holds the key.
TEST(LogonCheckTest, AnyNonZeroAnswerOfTheKeyTestExempts) {
    struct Case {
        int16_t yes;
        const char* keys;
        Strings expected;
    };
    // The rows with the key expect silence for 2 and -1 alike, which a comparison with 1 would
    // break. The rows without it expect both warnings, showing that the odd yes value does not
    // exempt everybody.
    const Case cases[] = {
        {2, "NOWARN", {}},
        {-1, "NOWARN", {}},
        {2, "", {"CREDITS-WARNING22", "DAYS-WARNING21"}},
        {-1, "", {"CREDITS-WARNING22", "DAYS-WARNING21"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("yes is " + std::to_string(c.yes) + ", keys \"" + c.keys + "\"");
        LiveBbs bbs;
        seat_alice(bbs, alice(50, 3, c.keys));
        LooseYesHost loose(bbs.recorder(), c.yes);
        bind_module_host(&loose);

        EXPECT_EQ(run_event(bbs, Event::logon), 0);
        // The recorder is bound again before loose goes out of scope at the end of this pass;
        // otherwise the module would stay bound to a destroyed host.
        bind_module_host(&bbs.recorder());

        EXPECT_EQ(bbs.delivered(1), c.expected);
    }
}

TEST(LogonCheckTest, TheSettingForTheEventAloneDecidesWhetherTheCheckRuns) {
    struct Case {
        const char* what;
        const char* option6;
        const char* option7;
        Event event;
        bool runs;
    };
    // The middle rows set the two options opposite ways, so a routine that read the other event's
    // option, or required both, would fail.
    const Case cases[] = {
        {"logon, option 6 no", "false", "true", Event::logon, false},
        {"logoff, option 7 no", "true", "false", Event::logoff, false},
        {"logon, option 6 yes, option 7 no", "true", "false", Event::logon, true},
        {"logoff, option 7 yes, option 6 no", "false", "true", Event::logoff, true},
        {"both no, logon", "false", "false", Event::logon, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The options are given to the constructor because it also starts the module.
        LiveBbs bbs({{6, c.option6}, {7, c.option7}});
        seat_alice(bbs, alice());

        EXPECT_EQ(run_event(bbs, c.event), 0);

        if (c.runs) {
            EXPECT_EQ(bbs.delivered(1), (Strings{"CREDITS-WARNING22", "DAYS-WARNING21"}));
        } else {
            // Not even the account is loaded.
            EXPECT_EQ(bbs.recorder().calls(), Strings{});
            EXPECT_EQ(bbs.delivered(1), Strings{});
        }
    }
}

TEST(LogonCheckTest, TheLiveDaysAndCreditsDecideWhichPromptsAreShown) {
    struct Case {
        const char* what;
        int32_t stored_credits;
        uint16_t stored_days;
        std::optional<int32_t> live_credits;
        std::optional<uint16_t> live_days;
        Strings expected;
    };
    // With thresholds of 100 credits and 7 days, 50 and 3 are low while 500 and 30 are not. An
    // empty live value leaves the stored one in force; a given one replaces it, so stored 50 with
    // live 500 shows nothing.
    const Case cases[] = {
        {"only the days are low", 500, 3, {}, {}, {"DAYS-WARNING21"}},
        {"only the credits are low", 50, 30, {}, {}, {"CREDITS-WARNING22"}},
        {"neither is low", 500, 30, {}, {}, {}},
        {"credits low when stored, no longer live", 50, 30, 500, {}, {}},
        {"credits low only live", 500, 30, 50, {}, {"CREDITS-WARNING22"}},
        {"days low when stored, no longer live", 500, 3, {}, 30, {}},
        {"days low only live", 500, 30, {}, 3, {"DAYS-WARNING21"}},
        {"both low only live", 500, 30, 50, 3, {"CREDITS-WARNING22", "DAYS-WARNING21"}},
        {"live credits 0 are not low", 50, 30, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LiveBbs bbs;
        seat_alice(bbs, alice(c.stored_credits, c.stored_days),
                   {.credits = c.live_credits, .days_left = c.live_days});

        EXPECT_EQ(run_event(bbs, Event::logon), 0);

        EXPECT_EQ(bbs.delivered(1), c.expected);
        // Counting the formatted prompts as well catches one that was formatted but never
        // delivered.
        EXPECT_EQ(bbs.recorder().calls_of({"format_prompt"}).size(), c.expected.size());
        // Whatever was shown, the snapshot holds the user with the live values.
        EXPECT_STREQ(snapshot_user_id(), "ALICE");
        EXPECT_STREQ(snapshot_class_name(), "GOLD");
        // The live value is optional, so a live 0 differs from none: with 50 stored and 0 live,
        // the snapshot must hold 0.
        EXPECT_EQ(snapshot_credits(), c.live_credits.value_or(c.stored_credits));
        EXPECT_EQ(snapshot_days_left(), c.live_days.value_or(c.stored_days));
    }
}

TEST(LogonCheckTest, TheUserIsWarnedAgainAtEveryLogonAndLogoff) {
    LiveBbs bbs;
    // Credits of 50 are low and 30 days are not, so each event adds exactly one text.
    seat_alice(bbs, alice(50, 30));
    for (Event event : {Event::logon, Event::logoff, Event::logon})
        EXPECT_EQ(run_event(bbs, event), 0);
    // All three events run on one BBS without seating ALICE again, so a warning remembered from an
    // earlier event would shorten this list.
    EXPECT_EQ(bbs.delivered(1),
              (Strings{"CREDITS-WARNING22", "CREDITS-WARNING22", "CREDITS-WARNING22"}));
}

TEST(LogonCheckTest, ThePromptFileCurrentBeforeTheCheckIsCurrentAfterIt) {
    LiveBbs bbs;
    seat_alice(bbs, alice());
    // The other file gives the same entry numbers different texts, so a prompt taken from the
    // wrong file is visible in what is delivered.
    write_text(bbs.directory() / "OTHER.MCV", "21 = \"OTHER21\"\n22 = \"OTHER22\"\n");
    PromptFileHandle other = bbs.runtime().open_prompt_file("OTHER.MCV");
    // Confirms that opening made OTHER.MCV current; without that, the check after the event would
    // prove nothing about restoring it.
    ASSERT_STREQ(bbs.runtime().prompt_text(22), "OTHER22");

    run_event(bbs, Event::logon);

    EXPECT_EQ(bbs.delivered(1), (Strings{"CREDITS-WARNING22", "DAYS-WARNING21"}));
    EXPECT_STREQ(bbs.runtime().prompt_text(22), "OTHER22");
    bbs.runtime().close_prompt_file(other);
}

}  // namespace
}  // namespace zantok::testing
