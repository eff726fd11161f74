// The once-a-minute monitor: which channels it looks at, what it computes and when it warns.
#include "live/minute_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "host/host_services_wrapper.h"
#include "runtime/host_clock.h"
#include "tests/live/live_bbs.h"
#include "tests/support/loose_yes_host.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// The clock counts time_today in seconds, so 50 minutes become 3000. The 32-bit result matters:
// the 5000 minutes used in the table become 300000, far past 16 bits.
constexpr int32_t seconds_for_minutes(int32_t minutes) {
    return minutes * 60;
}
// The call time is kept in quarter minutes, so 15 minutes become 60. The product is formed as an
// int and then narrowed, which keeps its value up to 8191 minutes (32764).
constexpr int16_t quarters_for_minutes(int16_t minutes) {
    return static_cast<int16_t>(minutes * 4);
}

// The recorder is emptied first, so the recorded calls start with the first call of this run and
// not with those made while users were seated. The routine is called directly; the clock does not
// move.
void tick(LiveBbs& bbs) {
    bbs.recorder().clear();
    bbs.run([] { zantok_minute_tick(); });
}

// One user on one channel and the state after a single run. In the first row 3000 seconds are 50
// minutes, so 60 - 50 = 10 are left today; 60 quarters are 15 minutes, so 40 - 15 = 25 are left on
// the call. The smaller value, 10, is at the threshold and is the one reported.
struct MinutesCase {
    const char* what;
    const char* class_name;
    int32_t time_today;  // seconds
    int16_t call_time;   // quarter minutes
    // Expected in minutes_left_today after the run. It is 0 for a class without a daily limit, so
    // 0 alone does not tell "none left" from "no limit": CALLONLY expects 0 here after 5000
    // minutes and gets no TODAY23.
    int32_t today_left;
    // Expected in minutes_left_call. The call time is shifted and not divided, which shows below
    // zero: -5 quarters become -2 minutes and leave 42, where a division would give -1 and 41.
    int32_t call_left;
    // Prompt 23 speaks of the day, prompt 24 of the call, and the number is the minutes left. An
    // empty list means that nothing may be delivered.
    Strings expected;
};

// Threshold 10. GOLD allows 60 minutes a day and 40 a call; DAYONLY 60 a day; CALLONLY 40 a call;
// NOTODAY 0 a day; NOCALL 0 a call; ODDDAY -2 a day and 40 a call; ODDCALL -2 a call, 60 a day.
const MinutesCase minutes_cases[] = {
    {"10 left today, 25 on the call",
     "GOLD",
     seconds_for_minutes(50),
     quarters_for_minutes(15),
     10,
     25,
     {"TODAY23 10"}},
    {"11 left today", "GOLD", seconds_for_minutes(49), quarters_for_minutes(15), 11, 25, {}},
    {"equal values warn about today",
     "GOLD",
     seconds_for_minutes(55),
     quarters_for_minutes(35),
     5,
     5,
     {"TODAY23 5"}},
    {"3 on the call, 4 today",
     "GOLD",
     seconds_for_minutes(56),
     quarters_for_minutes(37),
     4,
     3,
     {"CALL24 3"}},
    {"nearer value today exactly 1",
     "GOLD",
     seconds_for_minutes(59),
     quarters_for_minutes(35),
     1,
     5,
     {}},
    {"nearer value on the call exactly 1",
     "GOLD",
     seconds_for_minutes(55),
     quarters_for_minutes(39),
     5,
     1,
     {}},
    {"0 left today",
     "GOLD",
     seconds_for_minutes(60),
     quarters_for_minutes(35),
     0,
     5,
     {"TODAY23 0"}},
    {"2 left today",
     "GOLD",
     seconds_for_minutes(58),
     quarters_for_minutes(35),
     2,
     5,
     {"TODAY23 2"}},
    {"0 left on the call",
     "GOLD",
     seconds_for_minutes(55),
     quarters_for_minutes(40),
     5,
     0,
     {"CALL24 0"}},
    {"2 left on the call",
     "GOLD",
     seconds_for_minutes(55),
     quarters_for_minutes(38),
     5,
     2,
     {"CALL24 2"}},
    {"over the daily limit",
     "GOLD",
     seconds_for_minutes(62),
     quarters_for_minutes(35),
     -2,
     5,
     {"TODAY23 -2"}},
    {"over the call limit",
     "GOLD",
     seconds_for_minutes(55),
     quarters_for_minutes(43),
     5,
     -3,
     {"CALL24 -3"}},
    {"both far off", "GOLD", 0, 0, 60, 40, {}},
    {"time_today 119 is 1 minute", "GOLD", 119, 0, 59, 40, {}},
    {"time_today 120 is 2 minutes", "GOLD", 120, 0, 58, 40, {}},
    {"time_today -119 is truncated to -1 minute", "GOLD", -119, 0, 61, 40, {}},
    {"call_time 7 is 1 minute", "GOLD", 0, 7, 60, 39, {}},
    {"call_time 8 is 2 minutes", "GOLD", 0, 8, 60, 38, {}},
    {"call_time -1 shifts to -1 minute", "GOLD", 0, -1, 60, 41, {}},
    {"call_time -5 shifts to -2 minutes", "GOLD", 0, -5, 60, 42, {}},
    {"no limits at all, time long gone", "FREE", seconds_for_minutes(5000), 30000, 0, 0, {}},
    {"daily limit only, at the threshold",
     "DAYONLY",
     seconds_for_minutes(50),
     0,
     10,
     0,
     {"TODAY23 10"}},
    {"daily limit only, below the threshold",
     "DAYONLY",
     seconds_for_minutes(57),
     0,
     3,
     0,
     {"TODAY23 3"}},
    {"daily limit only, over it", "DAYONLY", seconds_for_minutes(65), 0, -5, 0, {"TODAY23 -5"}},
    {"daily limit only, 11 left", "DAYONLY", seconds_for_minutes(49), 0, 11, 0, {}},
    {"daily limit only, exactly 1", "DAYONLY", seconds_for_minutes(59), 0, 1, 0, {}},
    {"call limit only, at the threshold",
     "CALLONLY",
     seconds_for_minutes(5000),
     quarters_for_minutes(30),
     0,
     10,
     {"CALL24 10"}},
    {"call limit only, none left", "CALLONLY", 0, quarters_for_minutes(40), 0, 0, {"CALL24 0"}},
    {"call limit only, 11 left", "CALLONLY", 0, quarters_for_minutes(29), 0, 11, {}},
    {"call limit only, exactly 1", "CALLONLY", 0, quarters_for_minutes(39), 0, 1, {}},
    {"time_today of 40000 seconds, past 16 bits", "GOLD", 40000, 0, -606, 40, {"TODAY23 -606"}},
    {"a daily limit of 0 is a limit", "NOTODAY", 120, 0, -2, 0, {"TODAY23 -2"}},
    {"a call limit of 0 is a limit", "NOCALL", 0, quarters_for_minutes(2), 0, -2, {"CALL24 -2"}},
    {"a daily limit of -2 is a limit, nearer than the call's",
     "ODDDAY",
     0,
     quarters_for_minutes(35),
     -2,
     5,
     {"TODAY23 -2"}},
    {"a call limit of -2 is a limit, nearer than the day's",
     "ODDCALL",
     seconds_for_minutes(55),
     0,
     5,
     -2,
     {"CALL24 -2"}},
};

// Only the nearer of the limits a class has is weighed, and a tie (5 and 5) goes to the day. A
// nearer value of exactly 1 is silent, and the other limit does not step in: 1 today and 5 on the
// call give no warning, although 5 is under the threshold.
TEST(MinuteMonitorTest, WarnsAboutTheNearerLimitOnceItReachesTheThreshold) {
    for (const MinutesCase& c : minutes_cases) {
        SCOPED_TRACE(c.what);
        LiveBbs bbs;
        int16_t channel = bbs.online(
            {.user_id = "ALICE", .class_name = c.class_name, .days_left = 30, .credits = 500},
            {.time_today = c.time_today, .call_time = c.call_time});

        tick(bbs);

        EXPECT_EQ(bbs.delivered(channel), c.expected);
        // For rows without a warning this loop has nothing to visit; the comparison before it has
        // already settled that the list is empty.
        for (const Delivery& delivery : bbs.channels().deliveries(channel))
            EXPECT_EQ(delivery.kind, DeliveryKind::injected);
        // The working values are checked for silent rows too: with both limits far off they must
        // still come out as 60 and 40.
        EXPECT_EQ(minutes_left_today, c.today_left);
        EXPECT_EQ(minutes_left_call, c.call_left);
        // An optional keeps a class name that is absent from live_classes() apart from a class
        // whose limits happen to be 0.
        std::optional<ClassFields> fields;
        for (const ClassFields& known : live_classes())
            if (known.name == c.class_name)
                fields = known;
        // The optional must hold a value before it is dereferenced below. A failure here leaves
        // the whole test, so later rows are not run.
        ASSERT_TRUE(fields.has_value());
        EXPECT_EQ(day_limit, fields->day_limit);
        EXPECT_EQ(call_limit, fields->call_limit);
    }
}

// The seven calls run from the first clear_output() to restore_prompt_file(). The calls before
// them find the channel, its status and its class; the one after them books the next run.
TEST(MinuteMonitorTest, AWarningIsSevenHostCallsAndTheRunEndsByReschedulingItself) {
    LiveBbs bbs;
    bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
               {.time_today = seconds_for_minutes(50), .call_time = quarters_for_minutes(15)});
    // A second prompt file with its own text 23 is opened last and is therefore the current one
    // when the run starts. The monitor must select its own file to say TODAY23 and then put this
    // one back.
    write_text(bbs.directory() / "OTHER.MCV", "23 = \"OTHER23 %s\"\n");
    PromptFileHandle other = bbs.runtime().open_prompt_file("OTHER.MCV");

    tick(bbs);

    std::string class_address = std::to_string(class_address_base);
    // The order carries the meaning: the output is cleared before formatting so that no earlier
    // text joins the warning, and again after the injection so that none of it stays behind.
    // long_text(10) makes the "10" that format_prompt() receives.
    EXPECT_EQ(bbs.recorder().calls(),
              (Strings{"account_of_channel(0)", "channel_accepts_injection(0)",
                       "resolve_host_address(" + class_address + ")",
                       "resolve_host_address(" + class_address + ")", "clear_output()",
                       "select_prompt_file(" + bbs.prompt_handle() + ")", "long_text(10)",
                       "format_prompt(23, {\"10\"})", "inject_output()", "clear_output()",
                       "restore_prompt_file()", "schedule_routine(60, zantok_minute_tick)"}));
    EXPECT_EQ(bbs.delivered(0), Strings{"TODAY23 10"});
    EXPECT_EQ(bbs.channels().output_text(), "");
    // Number 23 must again give the text of the other file. Without the restore, whoever had that
    // file selected would read the monitor's prompts.
    EXPECT_STREQ(bbs.runtime().prompt_text(23), "OTHER23 %s");
    bbs.runtime().close_prompt_file(other);
}

// The account is asked for in each state; the state then decides whether the injection test
// follows. The run must end by rescheduling itself in either case.
TEST(MinuteMonitorTest, ChannelsInStates0To3ArePassedOverBeforeTheInjectionTest) {
    struct Case {
        int16_t state;
        bool examined;
    };
    // The rows outside 0 to 3 pin down the comparison. -1 is examined, so a plain signed "below 4"
    // would be wrong; 256 is examined although its low byte is 0, so the state has to be compared
    // at full width.
    const Case cases[] = {{channel_free, false},
                          {channel_logging_on, false},
                          {channel_logging_off, false},
                          {channel_sysop_reserved, false},
                          {channel_online, true},
                          {-1, true},
                          {5, true},
                          {256, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        LiveBbs bbs;
        // 62 minutes used of 60 make a warning of -2 due, so silence can only come from the
        // channel's state.
        bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
                   {.time_today = seconds_for_minutes(62), .state = c.state});

        tick(bbs);

        Strings head = {"account_of_channel(0)"};
        if (c.examined)
            head.push_back("channel_accepts_injection(0)");
        Strings calls = bbs.recorder().calls();
        // Only the start of the list is compared. The smaller of the two sizes is taken because
        // resize() to a larger one would pad the list with empty strings.
        calls.resize(std::min(calls.size(), head.size()));
        EXPECT_EQ(calls, head);
        EXPECT_EQ(bbs.recorder().calls().back(), "schedule_routine(60, zantok_minute_tick)");
        EXPECT_EQ(bbs.delivered(0), c.examined ? Strings{"TODAY23 -2"} : Strings{});
    }
}

// A refusal must stop the work before the class is looked up and the minutes are worked out, not
// merely hold back the text.
TEST(MinuteMonitorTest, AChannelThatRefusesInjectionIsNotComputed) {
    struct Case {
        uint8_t status;
        bool accepts;
    };
    // Either of the two named bits refuses, alone or together with others, as in 0xFF. The bits
    // 0x04 and 0x80 have no say, so the status must be masked and not compared with 0.
    const Case cases[] = {{0x00, true},
                          {status_do_not_disturb, false},
                          {status_mid_input, false},
                          {status_do_not_disturb | status_mid_input, false},
                          {0x04, true},
                          {0x80, true},
                          {0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        LiveBbs bbs;
        bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
                   {.time_today = seconds_for_minutes(62), .injection_status = c.status});
        // A marker that this user could not produce: computing would replace it with 60 - 62 = -2.
        // Finding it unchanged after the run shows that the channel was left out of the
        // calculation.
        minutes_left_today = 12345;

        tick(bbs);

        // The recorder writes the status byte, not the channel number, as the argument, and in
        // decimal: 0xFF appears as 255.
        std::string test = "channel_accepts_injection(" + std::to_string(c.status) + ")";
        if (c.accepts) {
            EXPECT_EQ(bbs.delivered(0), Strings{"TODAY23 -2"});
        } else {
            EXPECT_EQ(bbs.recorder().calls(),
                      (Strings{"account_of_channel(0)", test,
                               "schedule_routine(60, zantok_minute_tick)"}));
            EXPECT_EQ(bbs.delivered(0), Strings{});
            EXPECT_EQ(minutes_left_today, 12345);
        }
    }
}

// The injection test promises non-zero, not 1, for a channel that may be interrupted.
TEST(MinuteMonitorTest, AnyNonZeroAnswerOfTheInjectionTestLetsTheWarningIn) {
    // A comparison with 1 in the monitor would fail for 2 as well as for -1. The rows with
    // status_mid_input make sure that a refusal still counts as one under this host.
    struct Case {
        int16_t yes;
        uint8_t status;
        Strings expected;
    };
    const Case cases[] = {
        {2, 0x00, {"TODAY23 -2"}},
        {-1, 0x00, {"TODAY23 -2"}},
        {2, status_mid_input, {}},
        {-1, status_mid_input, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("yes is " + std::to_string(c.yes) + ", status " + std::to_string(c.status));
        LiveBbs bbs;
        bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
                   {.time_today = seconds_for_minutes(62), .injection_status = c.status});
        LooseYesHost loose(bbs.recorder(), c.yes);
        bind_module_host(&loose);

        tick(bbs);
        // The recorder is bound again before the end of the block, because loose is destroyed
        // ahead of bbs and the module must not be left pointing at it.
        bind_module_host(&bbs.recorder());

        EXPECT_EQ(bbs.delivered(0), c.expected);
    }
}

// Four channels are set up: ALICE on 0, CAROL on 1, BOB on 2, and 3 left free. They cover a daily
// warning, a refusal, a call warning and a channel that is passed over.
TEST(MinuteMonitorTest, EveryChannelIsLookedAtAndTheLastOneStaysExamined) {
    LiveBbs bbs;
    Channels& channels = bbs.channels();
    channels.set_channel_count(4);
    bbs.add_account({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500});
    bbs.add_account({.user_id = "BOB", .class_name = "GOLD", .days_left = 30, .credits = 500});
    bbs.add_account({.user_id = "CAROL",
                     .class_name = "GOLD",
                     .days_left = 30,
                     .credits = 500,
                     .keys = "NOWARN"});
    ASSERT_EQ(channels.put_online("ALICE", {.time_today = seconds_for_minutes(50)}), 0);
    // CAROL is 2 minutes over the limit and would be warned, but she is in the middle of input.
    // Her channel must not end the loop for BOB behind her.
    ASSERT_EQ(channels.put_online("CAROL", {.time_today = seconds_for_minutes(62),
                                            .injection_status = status_mid_input}),
              1);
    // 37 of the 40 minutes of the call are used and none of the day, so the call is nearer with 3
    // against 60.
    ASSERT_EQ(channels.put_online("BOB", {.call_time = quarters_for_minutes(37)}), 2);

    tick(bbs);

    // The argument of channel_accepts_injection is a status: the 2 in the second entry is CAROL's
    // mid-input status, not channel 2. Channel 3 is asked for its account although nobody is on
    // it.
    EXPECT_EQ(bbs.recorder().calls_of({"account_of_channel", "channel_accepts_injection",
                                       "inject_output", "schedule_routine"}),
              (Strings{"account_of_channel(0)", "channel_accepts_injection(0)", "inject_output()",
                       "account_of_channel(1)", "channel_accepts_injection(2)",
                       "account_of_channel(2)", "channel_accepts_injection(0)", "inject_output()",
                       "account_of_channel(3)", "schedule_routine(60, zantok_minute_tick)"}));
    EXPECT_EQ(bbs.delivered(0), Strings{"TODAY23 10"});
    EXPECT_EQ(bbs.delivered(1), Strings{});
    EXPECT_EQ(bbs.delivered(2), Strings{"CALL24 3"});
    HostVariables& vars = bbs.runtime().variables();
    // The examined variables stay on channel 3, although it is free and nothing was computed for
    // it. Code that runs after the monitor cannot expect its earlier values in them.
    EXPECT_EQ(vars.examined_channel, 3);
    EXPECT_EQ(vars.examined_account, channels.account_record(3));
    EXPECT_EQ(vars.examined_channel_record, channels.channel_record(3));
    // The working values are those of BOB, the last channel computed.
    EXPECT_EQ(minutes_left_today, 60);
    EXPECT_EQ(minutes_left_call, 3);
}

// A host whose channels change while the monitor is at work: the first time the module asks for
// the account of one channel, the host first changes its channels (a logon, a hang-up).
class ChannelsChangingHost final : public HostServicesWrapper {
  public:
    ChannelsChangingHost(HostServices& inner, int16_t at_channel, std::function<void()> change)
        : HostServicesWrapper(inner), at_channel_(at_channel), change_(std::move(change)) {}

    // The change is made before the request is passed on, so the wrapped host already answers for
    // the changed channels. It happens once only, however often the channel is asked for.
    uint8_t* account_of_channel(int16_t channel) override {
        if (channel == at_channel_ && change_) {
            // The function is taken out of the member before it is called, so a request for the
            // same channel from within the change finds nothing left to run.
            std::function<void()> change = std::move(change_);
            // A moved-from std::function may still hold something; only the assignment makes the
            // test above reliably false.
            change_ = nullptr;
            change();
        }
        return HostServicesWrapper::account_of_channel(channel);
    }

  private:
    int16_t at_channel_;
    std::function<void()> change_;
};

// ALICE, BOB and CAROL each have 2 minutes over the daily limit of GOLD.
TEST(MinuteMonitorTest, AChannelAddedOrRemovedDuringARunIsSeenAtOnce) {
    // The change receives the channels as an argument, because each case builds its own LiveBbs
    // long after the table was written.
    struct ChangeCase {
        const char* what;
        int16_t at_channel;
        std::function<void(Channels&)> change;
        Strings visited;  // the accounts asked for, in order
        // One list per channel that exists after the run; its size is also the channel count the
        // test expects.
        std::vector<Strings> delivered;
    };
    const OnlineOptions over_the_limit{.time_today = seconds_for_minutes(62)};
    // ALICE is on channel 0 and BOB on 1 in both cases. The loop has to read the channel count
    // anew for each channel: a count taken at the start would miss CAROL on channel 2, and in the
    // second case would go on to channel 1 after it is gone.
    const ChangeCase cases[] = {
        {"CAROL logs on to a new channel while the last one is looked at",
         1,
         [&](Channels& channels) { channels.put_online("CAROL", over_the_limit); },
         {"account_of_channel(0)", "account_of_channel(1)", "account_of_channel(2)"},
         {{"TODAY23 -2"}, {"TODAY23 -2"}, {"TODAY23 -2"}}},
        {"the channels after the first go while it is looked at",
         0,
         [](Channels& channels) { channels.set_channel_count(1); },
         {"account_of_channel(0)"},
         {{"TODAY23 -2"}}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        LiveBbs bbs;
        // CAROL has an account but no channel yet, since the change in the first case names her by
        // her user-id alone.
        bbs.add_account(
            {.user_id = "CAROL", .class_name = "GOLD", .days_left = 30, .credits = 500});
        ASSERT_EQ(
            bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
                       over_the_limit),
            0);
        ASSERT_EQ(
            bbs.online({.user_id = "BOB", .class_name = "GOLD", .days_left = 30, .credits = 500},
                       over_the_limit),
            1);
        ChannelsChangingHost changing(bbs.recorder(), c.at_channel,
                                      [&] { c.change(bbs.channels()); });
        bind_module_host(&changing);

        tick(bbs);
        bind_module_host(&bbs.recorder());

        EXPECT_EQ(bbs.recorder().calls_of({"account_of_channel"}), c.visited);
        // The count is asserted first, so that the loop below does not ask for the deliveries of a
        // channel that does not exist.
        ASSERT_EQ(bbs.channels().channel_count(), static_cast<int16_t>(c.delivered.size()));
        for (size_t channel = 0; channel < c.delivered.size(); ++channel)
            EXPECT_EQ(bbs.delivered(static_cast<int16_t>(channel)), c.delivered[channel]);
        EXPECT_EQ(bbs.recorder().calls().back(), "schedule_routine(60, zantok_minute_tick)");
    }
}

// The key makes no difference to this monitor: with 57 of 60 minutes used the warning of 3 arrives
// as for anyone else.
TEST(MinuteMonitorTest, AUserHoldingTheExemptionKeyIsStillWarned) {
    LiveBbs bbs;
    bbs.online({.user_id = "ALICE",
                .class_name = "GOLD",
                .days_left = 30,
                .credits = 500,
                .keys = "NOWARN"},
               {.time_today = seconds_for_minutes(57)});
    tick(bbs);
    EXPECT_EQ(bbs.delivered(0), Strings{"TODAY23 3"});
}

// The loop body is not entered at all, not even for an account. The rescheduling must still
// happen, because the next run depends on it and users may come later.
TEST(MinuteMonitorTest, WithNoChannelsTheRunOnlyReschedules) {
    LiveBbs bbs;
    ASSERT_EQ(bbs.runtime().variables().channel_count, 0);
    tick(bbs);
    EXPECT_EQ(bbs.recorder().calls(), Strings{"schedule_routine(60, zantok_minute_tick)"});
}

// Here the clock starts the monitor and tick() is not used. The runs fall on seconds 1, 61, 121
// and so on.
TEST(MinuteMonitorTest, StartedOneSecondAfterStartUpItRunsEverySixtySeconds) {
    LiveBbs bbs;
    bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
               {.time_today = seconds_for_minutes(62)});
    HostClock& clock = bbs.runtime().clock();

    clock.advance(1);
    EXPECT_EQ(bbs.delivered(0).size(), 1u);
    // This brings the clock to second 60, one short of the second run; the next single second
    // brings it.
    clock.advance(59);
    EXPECT_EQ(bbs.delivered(0).size(), 1u);
    clock.advance(1);
    EXPECT_EQ(bbs.delivered(0), (Strings{"TODAY23 -2", "TODAY23 -2"}));
    // From second 61 to 661 there are ten more runs, which makes twelve. time_today is not
    // advanced by the test, so a warning is due in each of them.
    clock.advance(600);
    EXPECT_EQ(bbs.delivered(0).size(), 12u);
}

// The user is at -2, which is below 0, so an ordinary comparison with the threshold would warn. A
// threshold of 0 therefore has to switch the warnings off. The hour covers 60 turns of the
// monitor, and only the deliveries are checked.
TEST(MinuteMonitorTest, WithThreshold0NoWarningEverComes) {
    LiveBbs bbs({{15, "0"}});
    bbs.online({.user_id = "ALICE", .class_name = "GOLD", .days_left = 30, .credits = 500},
               {.time_today = seconds_for_minutes(62)});
    bbs.runtime().clock().advance(3600);
    EXPECT_EQ(bbs.delivered(0), Strings{});
}

}  // namespace
}  // namespace zantok::testing
