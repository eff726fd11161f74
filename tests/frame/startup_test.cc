// Start-up and shutdown: the exact calls the module makes, and what they leave behind.
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/format_ring.h"
#include "frame/module_reset.h"
#include "frame/settings.h"
#include "live/logon_check.h"
#include "live/minute_monitor.h"
#include "live/text_variables.h"
#include "nightly/scan.h"
#include "runtime/audit_trail.h"
#include "runtime/keyed_store.h"
#include "runtime/module_registry.h"
#include "runtime/prompt_catalogue.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// An array, not a pointer, so that sizeof gives the text with its closing zero: 47 characters and
// one more, 48 bytes. The ring test below uses that size as the offset of the next text.
const char startup_notice[] = "Warns users whose class days or credits run low";

// The recorder writes a routine passed to the host under the name given here, so the expected call
// lists can say zantok_minute_tick where the call itself holds only an address.
void name_module_routines(RecordingHost& recorder) {
    const std::pair<const void*, const char*> routines[] = {
        {reinterpret_cast<const void*>(&text_user_id), "text_user_id"},
        {reinterpret_cast<const void*>(&text_real_name), "text_real_name"},
        {reinterpret_cast<const void*>(&text_days_left), "text_days_left"},
        {reinterpret_cast<const void*>(&text_credits), "text_credits"},
        {reinterpret_cast<const void*>(&text_end_date), "text_end_date"},
        {reinterpret_cast<const void*>(&text_time_left), "text_time_left"},
        {reinterpret_cast<const void*>(&zantok_minute_tick), "zantok_minute_tick"},
    };
    for (const auto& [routine, name] : routines) recorder.name_routine(routine, name);
}

// A BBS directory with the standard prompt file (entries overridden) and the given display name.
class StartedModule {
  public:
    explicit StartedModule(const PromptEntries& overrides = {},
                           const std::string& display_name = "Account Warnings")
        : directory_(
              {.prompts = overrides, .files = {{"ZANTOK.MDF", "Name: " + display_name + "\n"}}}),
          harness_(directory_.path()) {
        // The names have to be known before start-up runs, since the calls recorded during it are
        // compared by these names.
        name_module_routines(harness_.recorder());
    }

    ModuleHarness& harness() { return harness_; }
    Runtime& runtime() { return harness_.runtime(); }
    RecordingHost& recorder() { return harness_.recorder(); }

    void start() { harness_.start(); }

    // Starts the module as the host does, but over module-wide values that a previous life
    // left dirty, so that only what start-up itself sets is seen afterwards.
    void start_over_leftovers() {
        // The reset comes first: done after the lines below, it could wipe the leftovers they
        // plant. It also leaves the ring unused, so start-up's texts begin at the ring's first
        // byte.
        reset_module_to_loaded();
        // Only the address matters: a handle that is not null and belongs to no open database. It
        // is static so that the address stays valid after this function returns.
        static uint8_t stale_ledger;
        ledger_database = reinterpret_cast<DatabaseHandle>(&stale_ledger);
        // Filled to the last byte with no closing zero, so a copy that forgets to end its text, or
        // to clear the space behind it, leaves an X that the tests can see.
        memset(letter_topic, 'X', sizeof letter_topic);
        memset(module_record.display_name, 'X', sizeof module_record.display_name);
        recorder().clear();
        runtime().start_module(&_INIT__ZANTOK, &recorder());
    }

  private:
    // Declared before the harness, which is built on this directory's path and must be destroyed
    // before the directory goes.
    BbsDirectory directory_;
    ModuleHarness harness_;
};

// The whole list is compared, so an extra, missing or swapped call fails as well as a wrong
// argument. The options are not read in number order: 15 comes before 13 and 14, and 6 and 7 come
// last. The ring's block is obtained only after the topic is read, when the audit texts are the
// first to be formatted.
TEST(Startup, MakesEveryCallInItsOrder) {
    StartedModule bbs;
    bbs.start();
    const Strings expected = {
        "open_prompt_file(\"ZANTOK.MCV\")",
        "open_database(\"bbsclas.dat\", 1392, 0, 0)",
        "module_name_from_file(\"ZANTOK.MDF\")",
        "register_module(\"Account Warnings\")",
        "option_text_copy(2)",
        "long_option(5, 0, 20000000)",
        "numeric_option(8, 0, 1000)",
        "yes_no_option(9)",
        "yes_no_option(10)",
        "yes_no_option(11)",
        "yes_no_option(12)",
        "numeric_option(15, 0, 60)",
        "yes_no_option(13)",
        "yes_no_option(14)",
        "yes_no_option(6)",
        "yes_no_option(7)",
        "register_text_variable(\"ZANCLUSER\", text_user_id)",
        "register_text_variable(\"ZANCLREAL\", text_real_name)",
        "register_text_variable(\"ZANCLDAYS\", text_days_left)",
        "register_text_variable(\"ZANCLCRED\", text_credits)",
        "register_text_variable(\"ZANCLFDAT\", text_end_date)",
        "register_text_variable(\"ZANCLTLFT\", text_time_left)",
        "prompt_text(4)",
        "obtain_memory(4096)",
        std::string("audit_entry(\"Vorquin V2.05\", \"") + startup_notice + "\")",
        "schedule_routine(1, zantok_minute_tick)",
    };
    EXPECT_EQ(bbs.recorder().calls(), expected);
}

TEST(Startup, LeavesTheHandlesVersionAndAuditEntry) {
    StartedModule bbs;
    bbs.start_over_leftovers();
    // The stale handle planted before the start must be gone: start-up sets this to null itself
    // and does not rely on a freshly loaded module.
    EXPECT_EQ(ledger_database, nullptr);
    EXPECT_NE(prompt_file, nullptr);
    // The module's prompt file is left as the current one, with no selection still waiting to be
    // restored.
    EXPECT_EQ(bbs.runtime().prompts().current(), prompt_file);
    EXPECT_EQ(bbs.runtime().prompts().selection_depth(), 0u);
    ASSERT_NE(class_database, nullptr);
    EXPECT_EQ(bbs.runtime().store().name_of(class_database), "bbsclas.dat");
    EXPECT_EQ(bbs.runtime().store().record_length_of(class_database), 1392);
    EXPECT_STREQ(version_text, "V2.05");
    EXPECT_EQ(module_number, bbs.runtime().registry().module_number());
    EXPECT_NE(module_number, 0);

    const std::vector<AuditEntry> trail = AuditTrail::read_directory(bbs.runtime().directory());
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].summary, "Vorquin V2.05");
    EXPECT_EQ(trail[0].detail, startup_notice);
}

// The detail is formatted first and the summary behind it, each in its own place in the ring:
// the entry's texts are where the ring put them, in that order, and the next text comes after.
TEST(Startup, FormatsTheAuditDetailBeforeItsSummaryInTheRing) {
    StartedModule bbs;
    bbs.start_over_leftovers();

    ASSERT_NE(ring_storage, nullptr);
    const std::string summary = "Vorquin V2.05";
    EXPECT_EQ(std::string(ring_storage), startup_notice);
    EXPECT_EQ(std::string(ring_storage + sizeof startup_notice), summary);
    // Traced: the detail takes bytes 0 to 47, the summary's 13 characters start at 48 and its zero
    // is at 61, so 62 bytes are used and the next text starts at 62.
    const size_t used = sizeof startup_notice + summary.size() + 1;
    EXPECT_EQ(ring_used, static_cast<int16_t>(used));
    EXPECT_EQ(ring_position, ring_storage + used);
    EXPECT_EQ(bbs.recorder().calls_of({"audit_entry"}),
              Strings{"audit_entry(\"" + summary + "\", \"" + startup_notice + "\")"});
}

// The slots as they are from load on; start-up writes only the name.
void expect_loaded_slots(const ModuleRecord& record) {
    EXPECT_EQ(record.slot1_logon, &zantok_logon);
    EXPECT_EQ(record.slot2, nullptr);
    EXPECT_EQ(record.slot3_host, &zantok_host_slot3_routine);
    EXPECT_EQ(record.slot4, nullptr);
    EXPECT_EQ(record.slot5_logoff, &zantok_logoff);
    EXPECT_EQ(record.slot6, nullptr);
    EXPECT_EQ(record.slot7_nightly, &zantok_nightly);
    EXPECT_EQ(record.slot8, nullptr);
    EXPECT_EQ(record.slot9_shutdown, &zantok_shutdown);
}

TEST(Startup, RegistersTheRecordWithItsLoadTimeSlots) {
    StartedModule bbs;
    bbs.start();
    const ModuleRecord* registered = bbs.runtime().registry().module_record();
    // The registry holds the address of the module's own record, not a copy, so what is checked
    // through it is the record the module itself changes.
    ASSERT_EQ(registered, &module_record);
    EXPECT_EQ(registered->slot3_host, bbs.runtime().host_slot3_routine());
    expect_loaded_slots(*registered);
}

TEST(Startup, ResetRestoresTheLoadedState) {
    StartedModule bbs;
    bbs.start();
    // Spoiled both ways, an empty slot filled and two filled ones emptied, so a reset that only
    // clears, or only fills in, is caught.
    module_record.slot2 = &zantok_shutdown;
    module_record.slot7_nightly = nullptr;
    module_record.slot9_shutdown = nullptr;
    reset_startup_state();
    reset_settings_state();

    expect_loaded_slots(module_record);
    // Built with an explicit length, the string covers the whole field; a plain comparison would
    // stop at the first zero and miss leftovers behind it.
    EXPECT_EQ(std::string(module_record.display_name, module_name_size),
              std::string(module_name_size, '\0'));
    EXPECT_EQ(prompt_file, nullptr);
    EXPECT_EQ(class_database, nullptr);
    EXPECT_EQ(ledger_database, nullptr);
    EXPECT_EQ(module_number, 0);
    EXPECT_EQ(std::string(version_text, sizeof version_text),
              std::string(sizeof version_text, '\0'));
    EXPECT_EQ(exempt_key, nullptr);
    EXPECT_EQ(std::string(letter_topic, sizeof letter_topic),
              std::string(sizeof letter_topic, '\0'));
    EXPECT_EQ(credit_threshold, 0);
    EXPECT_EQ(day_threshold, 0u);
    EXPECT_EQ(minute_threshold, 0);
    // Each of these settings is read as 0 or 1, so none can cancel another and a sum of 0 means
    // that all eight are 0.
    EXPECT_EQ(check_at_logon + check_at_logoff + log_letters + warn_credit_bit_classes +
                  warn_every_night + flag_letters + add_days_text + add_credits_text,
              0);
}

struct MinuteScheduleCase {
    const char* option_15;
    Strings expected;
};

// A threshold of 0 switches the monitor off by never scheduling it; 1 is the smallest value that
// does schedule it, and the routine's interval stays 1 whatever the threshold.
TEST(Startup, SchedulesTheMonitorOnlyForAMinuteThreshold) {
    const MinuteScheduleCase cases[] = {
        {"0", {}},
        {"1", {"schedule_routine(1, zantok_minute_tick)"}},
        {"60", {"schedule_routine(1, zantok_minute_tick)"}},
    };
    for (const MinuteScheduleCase& c : cases) {
        SCOPED_TRACE(std::string("option 15 = ") + c.option_15);
        StartedModule bbs({{15, c.option_15}});
        bbs.start();
        EXPECT_EQ(bbs.recorder().calls_of({"schedule_routine"}), c.expected);
    }
}

struct DisplayNameCase {
    std::string in_file;
    std::string registered;
};

TEST(Startup, KeepsAtMost24CharactersOfTheDisplayName) {
    const std::string twenty_four = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const DisplayNameCase cases[] = {
        {"Warn", "Warn"},
        {twenty_four, twenty_four},
        {twenty_four + "YZ1234", twenty_four},
    };
    for (const DisplayNameCase& c : cases) {
        SCOPED_TRACE(c.in_file);
        StartedModule bbs({}, c.in_file);
        // Started over a name field full of X, so a 24-character name without its closing zero
        // would read back longer than expected.
        bbs.start_over_leftovers();
        EXPECT_EQ(std::string(module_record.display_name), c.registered);
        EXPECT_EQ(bbs.recorder().calls_of({"register_module"}),
                  Strings{"register_module(\"" + c.registered + "\")"});
    }
}

struct TopicCase {
    size_t length;
    size_t kept;
};

TEST(Startup, KeepsAtMost50CharactersOfTheTopicWithZerosBehind) {
    const TopicCase cases[] = {{0, 0}, {5, 5}, {50, 50}, {51, 50}, {60, 50}};
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(c.length);
        std::string topic;
        // The letters run through the alphabet and start again, so a shifted or wrongly cut topic
        // differs from the expected one: the 50th character is x, and the y after it must be
        // dropped.
        for (size_t i = 0; i < c.length; ++i) topic += static_cast<char>('a' + i % 26);
        StartedModule bbs({{4, "\"" + topic + "\""}});
        bbs.start_over_leftovers();
        std::string expected = topic.substr(0, c.kept);
        // Pads the expected text with zeros to the field's full size: for a topic of 5 characters,
        // abcde and then zeros only, where the X filling was before the start.
        expected.resize(letter_topic_size, '\0');
        EXPECT_EQ(std::string(letter_topic, letter_topic_size), expected);
    }
}

TEST(Shutdown, ClosesThePromptFileAndThenTheClassDatabase) {
    StartedModule bbs;
    bbs.start();
    // Makes the recorder number the prompt file #1 and the class database #2.
    bbs.recorder().select_prompt_file(prompt_file);
    // Each selection is undone at once, so that shutdown finds the selections as start-up left
    // them.
    bbs.recorder().restore_prompt_file();
    bbs.recorder().select_database(class_database);
    bbs.recorder().restore_database();
    PromptFileHandle opened_prompts = prompt_file;
    // Drops the selecting calls from the list, while the numbers given to the two handles stay in
    // force for the calls that follow.
    bbs.recorder().clear();
    bbs.harness().shutdown();
    EXPECT_EQ(bbs.recorder().calls(), (Strings{"close_prompt_file(#1)", "close_database(#2)"}));
    // Shutdown closes the file but does not clear the variable, so prompt_file still holds the old
    // handle afterwards and being non-null does not mean the file is open. The ring's block is
    // likewise kept.
    EXPECT_EQ(prompt_file, opened_prompts);
    EXPECT_NE(ring_storage, nullptr);
    EXPECT_EQ(bbs.runtime().prompts().current(), nullptr);
}

}  // namespace
}  // namespace zantok::testing
