// The runtime's channels: users put on-line, the records the module reads, and output delivery.
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include "runtime/host_clock.h"
#include "runtime/records.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// The module started on a BBS with two classes and three users, none of them on-line yet.
class ChannelsTest : public ::testing::Test {
  protected:
    // The classes and accounts are stored before the module starts, so the tests can put users
    // on-line at once. The options are a parameter so that a derived fixture can start the same
    // BBS with other settings, as ChargeRateTest does.
    explicit ChannelsTest(RuntimeOptions options = {})
        : harness_(directory_.path(), std::move(options)) {
        put_class(runtime(), klass("GOLD", 30, 40, 60));
        put_class(runtime(), klass("SILVER", 0, 20, -1));
        put_account(runtime(), account("Alice", "Alice Archer", "GOLD", 12, 345, "NOWARN", 600));
        put_account(runtime(), account("BOB", "Bob Baker", "SILVER"));
        // No class NOCLASS is stored, so this account exists but cannot go on-line; the error
        // names the class and not the user.
        put_account(runtime(), account("LOST", "", "NOCLASS"));
        harness_.start();
    }

    static ClassFields klass(const std::string& name, int16_t class_days, int16_t call_limit,
                             int16_t day_limit) {
        return {.name = name,
                .class_days = class_days,
                .call_limit = call_limit,
                .day_limit = day_limit};
    }
    // The defaults matter to the tests: BOB is stored without days, so {ZANCLDAYS} is filled as 0
    // for him and as 12 for Alice.
    static AccountFields account(const std::string& user_id, const std::string& real_name,
                                 const std::string& class_name, uint16_t days_left = 0,
                                 int32_t credits = 0, const std::string& keys = "",
                                 int32_t time_today = 0) {
        return {.user_id = user_id,
                .real_name = real_name,
                .class_name = class_name,
                .days_left = days_left,
                .credits = credits,
                .keys = keys,
                .time_today = time_today};
    }

    Runtime& runtime() { return harness_.runtime(); }
    Channels& channels() { return runtime().channels(); }
    HostVariables& vars() { return runtime().variables(); }

    // Makes a prompt file of the test's own, whose entry 23 is text, the current one.
    void set_entry(const std::string& text) {
        // A test may call this several times. The file opened by the last call is closed before
        // CASE.MCV is written anew and opened again, so format_prompt(23, ...) reads the latest
        // text.
        if (case_file_ != nullptr)
            runtime().close_prompt_file(case_file_);
        write_text(directory_.path() / "CASE.MCV", "23 = " + toml_string(text) + "\n");
        case_file_ = runtime().open_prompt_file("CASE.MCV");
    }
    // Single quotes make a TOML literal string, in which nothing is escaped: percent signs, braces
    // and backslashes reach the prompt file as they stand. The text must therefore hold no single
    // quote and no line break.
    static std::string toml_string(const std::string& text) {
        std::string quoted = "'";
        return quoted + text + "'";
    }
    // The texts delivered to a channel so far, oldest first, so back() is the latest.
    std::vector<std::string> delivered(int16_t channel) {
        std::vector<std::string> texts;
        for (const Delivery& delivery : channels().deliveries(channel))
            texts.push_back(delivery.text);
        return texts;
    }

    // Declared before harness_, whose constructor takes its path. Members are destroyed in reverse
    // order, so the directory also outlives the runtime that works in it.
    TempDir directory_;
    ModuleHarness harness_;
    PromptFileHandle case_file_ = nullptr;
};

TEST_F(ChannelsTest, PuttingAUserOnLineFillsTheRecordsFromTheStoredAccountAndClass) {
    // The name is asked for in lower case, but the records must hold the stored spelling, "Alice".
    int16_t channel = channels().put_online("alice", {.call_time = 37, .state = 7});

    ASSERT_EQ(channel, 0);
    EXPECT_EQ(vars().channel_count, 1);
    EXPECT_EQ(channels().user_on(0), "Alice");
    AccountFields account = decode_account(runtime().account_of_channel(0));
    EXPECT_EQ(account.user_id, "Alice");
    EXPECT_EQ(account.real_name, "Alice Archer");
    EXPECT_EQ(account.class_name, "GOLD");
    EXPECT_EQ(account.keys, "NOWARN");
    EXPECT_EQ(account.days_left, 12);
    EXPECT_EQ(account.credits, 345);
    EXPECT_EQ(account.time_today, 600);
    const uint8_t* record = vars().channel_records;
    EXPECT_EQ(read_i16(record, channel_layout::channel_state.offset), 7);
    EXPECT_EQ(read_i16(record, channel_layout::call_time.offset), 37);
    // The channel record refers to its class by a 32-bit host address and not by a C++ pointer, so
    // the address must go through resolve_host_address before the class can be read.
    const uint8_t* in_memory_class =
        runtime().resolve_host_address(read_u32(record, channel_layout::channel_class.offset));
    ClassFields klass = decode_class(in_memory_class);
    EXPECT_EQ(klass.name, "GOLD");
    EXPECT_EQ(klass.day_limit, 60);
    EXPECT_EQ(klass.call_limit, 40);
    // The limits are read again straight from their offsets, where a module would look for them,
    // so the check does not rest on decode_class alone.
    EXPECT_EQ(read_i16(in_memory_class, class_layout::class_day_limit.offset), 60);
    EXPECT_EQ(read_i16(in_memory_class, class_layout::class_call_limit.offset), 40);
}

TEST_F(ChannelsTest, TheLiveValuesOfTheOptionsReplaceTheStoredOnes) {
    // Each option given here differs from what is stored for Alice (345 credits, 12 days, 600 of
    // time). 65535 is the largest uint16_t and would come back as -1 if the field were read as
    // signed. No state is given, so the channel gets channel_online.
    channels().put_online("Alice", {.credits = -7, .days_left = 65535, .time_today = 7199});
    AccountFields account = decode_account(runtime().account_of_channel(0));
    EXPECT_EQ(account.credits, -7);
    EXPECT_EQ(account.days_left, 65535);
    EXPECT_EQ(account.time_today, 7199);
    EXPECT_EQ(read_i16(vars().channel_records, channel_layout::channel_state.offset),
              channel_online);
}

TEST_F(ChannelsTest, AnUnknownUserOrClassOrAUserOnLineAlreadyTakesNoChannel) {
    struct Case {
        const char* user_id;
        const char* named;
    };
    channels().put_online("Alice");
    // The three failures come from different steps: no such account, an account whose class is not
    // stored, and a user found on-line although the name is spelled in another case.
    for (Case c : {Case{"NOBODY", "NOBODY"}, Case{"LOST", "NOCLASS"},
                   Case{"ALICE", "on-line already, at channel 0"}}) {
        SCOPED_TRACE(c.user_id);
        try {
            channels().put_online(c.user_id);
            ADD_FAILURE() << "put on-line";
        } catch (const HostError& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
        // Alice alone holds a channel, so a count of 2 would mean that a refused user had left a
        // channel behind.
        EXPECT_EQ(vars().channel_count, 1);
    }
}

TEST_F(ChannelsTest, UsersTakeTheFirstChannelWithoutAUser) {
    EXPECT_EQ(channels().put_online("Alice"), 0);
    EXPECT_EQ(channels().put_online("BOB"), 1);
    // Going off-line frees the channel but does not remove it: its record stays in the array,
    // marked channel_free, and the next user gets number 0 again.
    channels().take_offline(0);
    EXPECT_EQ(channels().user_on(0), "");
    EXPECT_EQ(read_i16(vars().channel_records, channel_layout::channel_state.offset), channel_free);
    EXPECT_EQ(channels().put_online("Alice"), 0);
    // With five channels and BOB gone from 1, channels 1 to 4 are free. The lowest is taken, and
    // the count stays 5 because nothing had to be added.
    channels().set_channel_count(5);
    channels().take_offline(1);
    EXPECT_EQ(channels().put_online("BOB"), 1);
    EXPECT_EQ(vars().channel_count, 5);
    // Cutting the count to 1 drops channel 1 together with BOB. He can then go on-line again
    // without being refused as on-line already, and since Alice holds channel 0, a new channel 1
    // is added and the count becomes 2.
    channels().set_channel_count(1);
    EXPECT_EQ(vars().channel_count, 1);
    EXPECT_EQ(channels().put_online("BOB"), 1);
    EXPECT_EQ(vars().channel_count, 2);
}

TEST_F(ChannelsTest, TheChannelRecordsStayOneArrayThatTheExaminedPointersFollow) {
    channels().put_online("Alice");
    channels().put_online("BOB");
    // Both pointers are aimed at channel 1 before the arrays grow. Growth may move the records, so
    // the pointers have to be set again to the same channel; otherwise they would point into old
    // memory.
    vars().examined_account = runtime().account_of_channel(1);
    vars().examined_channel_record = vars().channel_records + channel_layout::size;

    channels().set_channel_count(300);

    for (int16_t channel = 0; channel < 300; ++channel) {
        ASSERT_EQ(channels().channel_record(channel),
                  vars().channel_records + channel * channel_layout::size);
        // A class address is the base plus the channel number, for free channels too: channel 299
        // has class_address_base + 299.
        ASSERT_EQ(
            read_u32(channels().channel_record(channel), channel_layout::channel_class.offset),
            class_address_base + static_cast<uint32_t>(channel));
    }
    EXPECT_EQ(vars().examined_channel_record, channels().channel_record(1));
    EXPECT_EQ(vars().examined_account, channels().account_record(1));
    EXPECT_EQ(decode_account(vars().examined_account).user_id, "BOB");

    // Channel 1 no longer exists after this, so pointers that followed it must become null and not
    // keep pointing at a removed record.
    channels().set_channel_count(1);
    EXPECT_EQ(vars().examined_channel_record, nullptr);
    EXPECT_EQ(vars().examined_account, nullptr);
}

TEST_F(ChannelsTest, AChannelOrAddressTheHostDoesNotHaveIsAnError) {
    channels().put_online("Alice");
    EXPECT_THROW(runtime().account_of_channel(1), HostError);
    EXPECT_THROW(runtime().account_of_channel(-1), HostError);
    EXPECT_THROW(runtime().send_output(1), HostError);
    // inject_output has no channel argument; it takes the channel from examined_channel, so a bad
    // number there must be refused just as one passed to send_output is.
    vars().examined_channel = 4;
    EXPECT_THROW(runtime().inject_output(), HostError);
    // With one channel, class_address_base is the one class address in use; the next one already
    // belongs to no channel.
    EXPECT_THROW(runtime().resolve_host_address(class_address_base + 1), HostError);
    EXPECT_THROW(runtime().resolve_host_address(0), HostError);
    try {
        runtime().account_of_channel(3);
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     "account_of_channel: channel 3 does not exist (the host has 1 channel, "
                     "numbered from 0)");
    }
}

TEST_F(ChannelsTest, OnlyDoNotDisturbAndMidInputRefuseAnInjection) {
    struct Case {
        uint16_t status;
        int16_t accepts;
    };
    // Either of the two lowest bits refuses an injection and the other bits have no say. 0xFE is
    // refused because it contains 0x02, while 0x80 and 0x100 have both low bits clear and are
    // accepted.
    const Case cases[] = {{0x00, 1}, {0x01, 0}, {0x02, 0}, {0x03, 0},
                          {0x04, 1}, {0x80, 1}, {0xFE, 0}, {0x100, 1}};
    for (Case c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(runtime().channel_accepts_injection(c.status), c.accepts);
    }
}

TEST_F(ChannelsTest, TheInjectionStatusByteIsThatOfTheChannelAskedForLast) {
    ASSERT_NE(vars().injection_status, nullptr);
    // Before any channel has been asked for, the pointer is already valid and the byte it points
    // to refuses injection, so a module that reads it too early injects nothing.
    EXPECT_EQ(runtime().channel_accepts_injection(*vars().injection_status), 0);
    channels().put_online("Alice", {.injection_status = status_mid_input});
    channels().put_online("BOB");

    // Called for its side effect: asking for a channel's account makes injection_status show that
    // channel's byte.
    runtime().account_of_channel(0);
    EXPECT_EQ(*vars().injection_status, status_mid_input);
    runtime().account_of_channel(1);
    EXPECT_EQ(*vars().injection_status, 0);
    // Channel 1 was the last asked for, so the change shows without asking again.
    channels().set_injection_status(1, status_do_not_disturb);
    EXPECT_EQ(*vars().injection_status, status_do_not_disturb);

    // The channel asked for last is removed here, and the status goes back to one that refuses.
    // The pointer is read afresh from the variables, since it need not be the one seen before.
    channels().set_channel_count(1);
    EXPECT_EQ(runtime().channel_accepts_injection(*vars().injection_status), 0);
}

TEST_F(ChannelsTest, PercentConversionsTakeOnlyTheTextsPassed) {
    struct Case {
        const char* entry;
        std::vector<const char*> texts;
        const char* shown;
    };
    // A bare %s takes the next text and %% becomes one percent sign. Other conversions stay as
    // written and use up no text: in "%5s|%-s|%s" with "a", the first two are kept and the third
    // becomes "a". A %s with no text left stays, spare texts are dropped, and a null text counts
    // as empty.
    const Case cases[] = {
        {"TODAY %s left", {"10"}, "TODAY 10 left"},
        {"%s and %s", {"a"}, "a and %s"},
        {"%s%s%s", {}, "%s%s%s"},
        {"%d %n %x %p %ld %s", {"7"}, "%d %n %x %p %ld 7"},
        {"%n%n%n%n%s%s%s%s", {"x"}, "%n%n%n%nx%s%s%s"},
        {"100%% sure %s", {"x"}, "100% sure x"},
        {"%%s", {"x"}, "%s"},
        {"%5s|%-s|%s", {"a"}, "%5s|%-s|a"},
        {"ends with %", {}, "ends with %"},
        {"%s%s", {"a", "b", "c"}, "ab"},
        {"[%s]", {nullptr}, "[]"},
        {"", {"unused"}, ""},
    };
    channels().put_online("Alice");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        set_entry(c.entry);
        runtime().clear_output();
        // The texts are passed as a braced list whose length is fixed where it is written, hence
        // one call for each length. The default branch reads three texts, so a case must hold
        // none, one or three.
        switch (c.texts.size()) {
            case 0:
                runtime().format_prompt(23, {});
                break;
            case 1:
                runtime().format_prompt(23, {c.texts[0]});
                break;
            default:
                runtime().format_prompt(23, {c.texts[0], c.texts[1], c.texts[2]});
                break;
        }
        EXPECT_EQ(channels().output_text(), c.shown);
        runtime().send_output(0);
        EXPECT_EQ(delivered(0).back(), c.shown);
    }
}

TEST_F(ChannelsTest, OutputGathersUntilClearedAndSendingKeepsIt) {
    channels().put_online("Alice");
    set_entry("one %s;");
    runtime().clear_output();
    runtime().format_prompt(23, {"1"});
    runtime().format_prompt(23, {"2"});
    runtime().send_output(0);
    runtime().send_output(0);
    EXPECT_EQ(channels().output_text(), "one 1;one 2;");
    runtime().clear_output();
    EXPECT_EQ(channels().output_text(), "");
    // Sending an empty buffer still makes a delivery, with an empty text.
    runtime().send_output(0);
    EXPECT_EQ(delivered(0), (Strings{"one 1;one 2;", "one 1;one 2;", ""}));
}

TEST_F(ChannelsTest, EachDeliveryKeepsItsKindUserAndHostTime) {
    channels().put_online("Alice");
    channels().put_online("BOB");
    set_entry("hello");
    runtime().clear_output();
    runtime().format_prompt(23, {});
    runtime().send_output(1);
    // The injection goes to examined_channel, while send_output goes to the channel passed to it;
    // the two deliveries must not end up on each other's channel.
    vars().examined_channel = 0;
    runtime().inject_output();

    ASSERT_EQ(channels().deliveries(0).size(), 1u);
    ASSERT_EQ(channels().deliveries(1).size(), 1u);
    const Delivery& injected = channels().deliveries(0)[0];
    const Delivery& sent = channels().deliveries(1)[0];
    EXPECT_EQ(injected.kind, DeliveryKind::injected);
    EXPECT_EQ(injected.user_id, "Alice");
    EXPECT_EQ(sent.kind, DeliveryKind::sent);
    EXPECT_EQ(sent.user_id, "BOB");
    // Copied out before the next send_output, which adds to the list that sent refers into.
    int64_t first_moment = sent.moment;
    EXPECT_EQ(first_moment, runtime().clock().seconds());
    runtime().clock().advance(61);
    runtime().send_output(1);
    EXPECT_EQ(channels().deliveries(1).back().moment, first_moment + 61);
}

TEST_F(ChannelsTest, VariablesOfTheOperatorsTextAreFilledForTheChannelServed) {
    channels().put_online("Alice");
    channels().put_online("BOB");
    // The current channel is 0 while output goes to channel 1, so the names show that variables
    // are filled for the channel served. current_channel must still be 0 afterwards.
    vars().current_channel = 0;
    set_entry("Hi {ZANCLUSER} ({ZANCLREAL}), {NOPE} {zancluser} {ZANCLUSER %s {ZANCLDAYS}");
    runtime().clear_output();
    // The text passed for %s looks like a variable but must be delivered literally, while
    // {ZANCLDAYS}, written after it by the operator, is filled. A user's text therefore cannot
    // bring in a variable's value, though output_text() shows both in the same form.
    runtime().format_prompt(23, {"{ZANCLUSER}"});

    runtime().send_output(1);
    vars().examined_channel = 0;
    runtime().inject_output();

    EXPECT_EQ(delivered(1),
              Strings{"Hi BOB (Bob Baker), {NOPE} {zancluser} {ZANCLUSER {ZANCLUSER} 0"});
    EXPECT_EQ(delivered(0),
              Strings{"Hi Alice (Alice Archer), {NOPE} {zancluser} {ZANCLUSER {ZANCLUSER} 12"});
    EXPECT_EQ(vars().current_channel, 0);
    // The buffer keeps the operator's text as written until it is delivered.
    EXPECT_EQ(channels().output_text(),
              "Hi {ZANCLUSER} ({ZANCLREAL}), {NOPE} {zancluser} {ZANCLUSER {ZANCLUSER} "
              "{ZANCLDAYS}");
}

TEST_F(ChannelsTest, AVariablesValueIsNotSearchedForNamesAgain) {
    put_account(runtime(), account("TRICKY", "{ZANCLUSER}", "GOLD"));
    channels().put_online("TRICKY");
    // The real name of TRICKY is itself the text {ZANCLUSER}. It must come out as it is; a second
    // pass over the result would turn it into TRICKY.
    EXPECT_EQ(channels().fill_variables("{ZANCLREAL}|{ZANCLUSER}", 0), "{ZANCLUSER}|TRICKY");
    EXPECT_EQ(channels().fill_variables("{}{{ZANCLUSER}}{", 0), "{}{TRICKY}{");
}

// The text variables the module registered, filled for Alice (12 days left) on channel 0.
TEST_F(ChannelsTest, BracesAroundANameOfAVariableAreFilledAndAllOthersStayAsWritten) {
    struct Case {
        std::string what;
        std::string text;
        std::string filled;
    };
    // A million opening braces make the cost visible: a search that ran from each brace to the end
    // of the text would take some 500 billion steps.
    const std::string many(1000000, '{');
    // A closing brace pairs with the nearest opening brace before it. In "{A{ZANCLUSER}B}" the
    // inner pair is filled and the outer braces stay; in "{ZAN{CLUSER}" the pair holds CLUSER,
    // which is no variable, so nothing changes. A million braces before "ZANCLUSER}" lose just the
    // last one, which many.substr(1) expresses.
    const Case cases[] = {
        {"nothing", "", ""},
        {"no braces", "plain } text", "plain } text"},
        {"two variables", "{ZANCLUSER}:{ZANCLDAYS}", "Alice:12"},
        {"unknown", "{NOPE} {}", "{NOPE} {}"},
        {"another case", "{zancluser}", "{zancluser}"},
        {"a space inside", "{ZANCLUSER }", "{ZANCLUSER }"},
        {"a brace before", "{{ZANCLUSER}}", "{Alice}"},
        {"a brace inside", "{ZAN{CLUSER}", "{ZAN{CLUSER}"},
        {"nested", "{A{ZANCLUSER}B}", "{AAliceB}"},
        {"a closing brace first", "}{ZANCLUSER}}", "}Alice}"},
        {"unclosed at the end", "{ZANCLUSER}, {ZANCLDAYS", "Alice, {ZANCLDAYS"},
        {"a lone brace at the end", "{ZANCLUSER}{", "Alice{"},
        {"many braces", many, many},
        {"many braces before a name", many + "ZANCLUSER}", many.substr(1) + "Alice"},
        {"many braces, unclosed", many + "ZANCLUSER", many + "ZANCLUSER"},
        {"closing braces, then opening ones", std::string(1000000, '}') + many,
         std::string(1000000, '}') + many},
    };
    channels().put_online("Alice");
    for (const Case& c : cases) {
        // The trace shows the short description, because the text itself can be two million
        // characters long.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(channels().fill_variables(c.text, 0), c.filled);
    }
}

class ChargeRateTest : public ChannelsTest {
  protected:
    ChargeRateTest() : ChannelsTest(rate_25()) {}
    // Static because it runs to make the argument of the base constructor, before any part of the
    // fixture exists.
    static RuntimeOptions rate_25() {
        RuntimeOptions options;
        options.charge_rate = 25;
        return options;
    }
};

TEST_F(ChargeRateTest, TheHostsChargeRateIsTheRuntimesOption) {
    EXPECT_EQ(vars().charge_rate, 25);
}

}  // namespace
}  // namespace zantok::testing
