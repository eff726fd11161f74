// The settings start-up reads: each option lands in its own value, as the host returned it.
#include "frame/settings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

struct YesNoSetting {
    int option;
    const int16_t* value;
    const char* name;
};

const YesNoSetting yes_no_settings[] = {
    {6, &check_at_logon, "check_at_logon"},
    {7, &check_at_logoff, "check_at_logoff"},
    {9, &log_letters, "log_letters"},
    {10, &warn_credit_bit_classes, "warn_credit_bit_classes"},
    {11, &warn_every_night, "warn_every_night"},
    {12, &flag_letters, "flag_letters"},
    {13, &add_days_text, "add_days_text"},
    {14, &add_credits_text, "add_credits_text"},
};

// The module started on the standard prompt file with some entries replaced; the settings stay
// readable while it lives (exempt_key is the runtime's).
class SettingsBbs : public TestBbs {
  public:
    explicit SettingsBbs(const PromptEntries& overrides) : TestBbs({.prompts = overrides}) {
        start();
    }
};

// One option yes and every other no, for each option in turn: a swapped pair shows up.
TEST(Settings, EachYesNoOptionReachesItsOwnValue) {
    for (const YesNoSetting& yes : yes_no_settings) {
        SCOPED_TRACE(yes.name);
        PromptEntries overrides;
        for (const YesNoSetting& setting : yes_no_settings)
            overrides[setting.option] = setting.option == yes.option ? "true" : "false";
        SettingsBbs bbs(overrides);
        for (const YesNoSetting& setting : yes_no_settings)
            EXPECT_EQ(*setting.value, setting.option == yes.option ? 1 : 0) << setting.name;
    }
}

TEST(Settings, NumbersAndTheExemptKeyAreKeptAsRead) {
    SettingsBbs highest({{2, "\"FREEPASS\""}, {5, "20000000"}, {8, "1000"}, {15, "60"}});
    ASSERT_NE(exempt_key, nullptr);
    EXPECT_STREQ(exempt_key, "FREEPASS");
    EXPECT_EQ(credit_threshold, 20000000);
    EXPECT_EQ(day_threshold, 1000u);
    EXPECT_EQ(minute_threshold, 60);
}

TEST(Settings, ZeroThresholdsAndAnEmptyKeyAreKeptAsRead) {
    SettingsBbs lowest({{2, "\"\""}, {5, "0"}, {8, "0"}, {15, "0"}});
    ASSERT_NE(exempt_key, nullptr);
    EXPECT_STREQ(exempt_key, "");
    EXPECT_EQ(credit_threshold, 0);
    EXPECT_EQ(day_threshold, 0u);
    EXPECT_EQ(minute_threshold, 0);
}

// The exempt key is the host's lasting copy: it outlives the prompt texts read after it.
TEST(Settings, TheExemptKeyOutlivesLaterPromptReads) {
    SettingsBbs bbs({});
    const char* key = exempt_key;
    bbs.runtime().prompt_text(17);
    bbs.runtime().prompt_text(4);
    EXPECT_EQ(exempt_key, key);
    EXPECT_STREQ(exempt_key, "NOWARN");
}

}  // namespace
}  // namespace zantok::testing
