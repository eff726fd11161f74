// Every verb's help names the value each option takes as a sysop writes it (ADDRESS:PORT|off,
// HH:MM, FILE), never as the command-line library's type glued to its check (TEXT:ADDRESS:PORT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/verb_helps.h"

namespace zantok {
namespace {

using testing::every_verb;
using testing::help_of;
using testing::help_section;

// What a help shows of each option before its description: "--listen ADDRESS:PORT|off".
std::vector<std::string> option_heads(const std::string& help) {
    std::vector<std::string> heads;
    for (const char* heading : {"Positionals:", "Options:"})
        for (const std::string& line : help_section(help, heading)) {
            if (!line.starts_with("  ") || line.starts_with("   "))
                continue;  // a description carried on to a line of its own
            const size_t gap = line.find("  ", 2);
            heads.push_back(line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2));
        }
    return heads;
}

TEST(HelpValueNames, NoHelpShowsATypeNameGluedToItsCheck) {
    std::vector<std::string> verbs = every_verb();
    ASSERT_GT(verbs.size(), 20u);
    verbs.insert(verbs.begin(), "");
    // CLI11 writes a value it knows only by its C++ type as TEXT, INT, UINT or FLOAT, and puts
    // a check's own words after a colon.
    const std::regex glued("\\b(TEXT|INT|UINT|FLOAT):");
    for (const auto& verb : verbs) {
        SCOPED_TRACE("zantok " + verb);
        const std::string help = help_of(verb);
        EXPECT_FALSE(std::regex_search(help, glued)) << help;
    }
}

// The options of these verbs with the value each takes, as their helps show them; a positional
// says its own name and no type.
TEST(HelpValueNames, EachOptionNamesTheValueItTakes) {
    struct Case {
        std::string verb;
        std::vector<std::string> heads;
    };
    const Case cases[] = {
        {"serve",
         {"--listen ADDRESS:PORT|off", "--ssh ADDRESS:PORT|off", "--channels N", "--night-at HH:MM",
          "--charge-rate CREDITS", "--logons-per-address N", "--idle-minutes MINUTES",
          "--clock-rate N"}},
        {"accounts set",
         {"USER REQUIRED", "--real-name NAME", "--class CLASS", "--days DAYS", "--credits CREDITS",
          "--keys KEYS", "--time-today SECONDS"}},
        {"accounts delete", {"USER REQUIRED"}},
        {"accounts import", {"FILE REQUIRED"}},
        {"accounts export", {"--output FILE"}},
        {"accounts key", {"USER REQUIRED", "--add FILE", "--remove FINGERPRINT"}},
        {"classes set",
         {"NAME REQUIRED", "--class-days DAYS", "--credit-bit 0|1", "--call-limit MINUTES",
          "--day-limit MINUTES", "--keys KEYS"}},
        {"classes delete", {"NAME REQUIRED"}},
        {"init",
         {"DIR REQUIRED", "--from TEMPLATE", "--accounts N Excludes: --empty --from",
          "--seed SEED"}},
        {"expand", {"user REQUIRED", "text REQUIRED", "--charge-rate CREDITS"}},
        {"explain", {"user REQUIRED"}},
        {"logon", {"user REQUIRED", "--credits CREDITS", "--days DAYS"}},
        {"logoff", {"user REQUIRED", "--credits CREDITS", "--days DAYS"}},
        {"mail", {"--to USER"}},
        {"monitor",
         {"--online USER[:call=MINUTES][:today=SECONDS][:state=N] ... REQUIRED", "--ticks N"}},
        {"report", {"--html FILE Excludes: --json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zantok " + c.verb);
        const std::vector<std::string> heads = option_heads(help_of(c.verb));
        for (const std::string& head : c.heads) EXPECT_THAT(heads, ::testing::Contains(head));
    }
}

}  // namespace
}  // namespace zantok
