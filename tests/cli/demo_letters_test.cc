// The demo board's letters: whatever sections a letter is made of, each stands apart from the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::run_zantok;

const fs::path demo_dir = ZANTOK_DEMO_DIR;

CommandResult must_run(const std::vector<std::string>& args, const std::string& input = "") {
    CommandResult result = run_zantok(args, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
}

// A section's words as the letter holds them: the letter is read in text mode (no CR), and the
// empty lines around a section are the layout between sections, which the check looks at.
std::string words_of(std::string text) {
    std::erase(text, '\r');
    const size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of('\n');
    return text.substr(first, last - first + 1);
}

std::string demo_file(const std::string& name) {
    return words_of(testing::read_text(demo_dir / name));
}

std::string demo_entry(int entry) {
    toml::table prompts = toml::parse_file((demo_dir / "ZANTOK.MCV").string());
    std::optional<std::string> text = prompts[std::to_string(entry)].value<std::string>();
    EXPECT_TRUE(text.has_value()) << "entry " << entry;
    return words_of(text.value_or(""));
}

struct Section {
    std::string name;
    std::string words;
};

// Each section's words in the letter, in order: each begins a line of its own, and each but the
// last is followed by a line break and an empty line, so that no two run together on one line or
// into one paragraph.
void expect_sections_apart(const std::string& body, const std::vector<Section>& sections) {
    size_t from = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        SCOPED_TRACE(section.name);
        ASSERT_FALSE(section.words.empty());
        const size_t at = body.find(section.words, from);
        ASSERT_NE(at, std::string::npos) << "missing, or out of order, in:\n" << body;
        EXPECT_TRUE(at == 0 || body[at - 1] == '\n') << "runs on from the line before it in:\n"
                                                     << body;
        const size_t end = at + section.words.size();
        const bool last = i + 1 == sections.size();
        EXPECT_EQ(body.substr(end, 1), "\n") << "runs into the next on one line in:\n" << body;
        if (!last) {
            EXPECT_EQ(body.substr(end, 2), "\n\n")
                << "is not set apart from the next by an empty line in:\n"
                << body;
        }
        from = end;
    }
}

TEST(DemoLetters, EveryMixOfSectionsKeepsEachSectionApart) {
    // PREMIUM has the letter file PREMIUM.LOW, REGULAR none; neither has the credit bit. Three
    // days left have DAY3.LOW, five days no file; 20 days and 500 credits are clear of the demo's
    // thresholds (7 days, 100 credits).
    struct Opening {
        std::string name, bbs_class;
        Section section;
    };
    struct Days {
        std::string name;
        int days;
        std::optional<Section> section;
    };
    struct Credits {
        std::string name;
        int credits;
        std::optional<Section> section;
    };
    const std::vector<Opening> openings = {
        {"FILE", "PREMIUM", {"the class's letter file PREMIUM.LOW", demo_file("PREMIUM.LOW")}},
        {"ENTRY", "REGULAR", {"the opening of entry 17", demo_entry(17)}},
    };
    const std::vector<Credits> credits = {
        {"LOW", 50, Section{"the credits text of entry 19", demo_entry(19)}},
        {"CLEAR", 500, std::nullopt},
    };
    const std::vector<Days> days = {
        {"DAYFILE", 3, Section{"the days text DAY3.LOW", demo_file("DAY3.LOW")}},
        {"DAYENTRY", 5, Section{"the days text of entry 18", demo_entry(18)}},
        {"CLEAR", 20, std::nullopt},
    };
    const Section closing{"the closing of entry 20", demo_entry(20)};

    struct Letter {
        std::string user;
        std::vector<Section> sections;
    };
    std::vector<Letter> letters;
    std::string csv = "user_id,real_name,class,days_left,credits,keys,time_today\n";
    for (const auto& opening : openings)
        for (const auto& credit : credits)
            for (const auto& day : days) {
                if (!credit.section && !day.section)
                    continue;  // no letter
                Letter letter{opening.name + "." + credit.name + "." + day.name, {}};
                letter.sections.push_back(opening.section);
                if (credit.section)
                    letter.sections.push_back(*credit.section);
                if (day.section)
                    letter.sections.push_back(*day.section);
                letter.sections.push_back(closing);
                csv += letter.user + ",A Caller," + opening.bbs_class + "," +
                       std::to_string(day.days) + "," + std::to_string(credit.credits) + ",,0\n";
                letters.push_back(std::move(letter));
            }
    ASSERT_EQ(letters.size(), 10u);

    testing::TempDir root;
    const fs::path bbs = root.path() / "bbs";
    const fs::path mix = root.path() / "mix.csv";
    testing::write_text(mix, csv);
    must_run({"init", bbs.string()});
    must_run({"accounts", "import", mix.string(), "--dir", bbs.string()});
    must_run({"nightly", "--dir", bbs.string(), "--date", "2026-12-22", "--time", "03:00:00"});

    for (const auto& letter : letters) {
        SCOPED_TRACE(letter.user);
        auto mail = nlohmann::json::parse(
            must_run({"mail", "--dir", bbs.string(), "--to", letter.user, "--json"}).out);
        ASSERT_EQ(mail.size(), 1u);
        expect_sections_apart(mail[0].at("body").get<std::string>(), letter.sections);
    }
}

}  // namespace
}  // namespace zantok
