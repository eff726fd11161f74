// Names that reach a file of the working directory: dots are ordinary, paths and . and .. are not.
#include "runtime/working_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/error_of.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

using namespace std::string_literals;

struct NameCase {
    std::string name;
    bool plain;
};

// The letter file of class V.I.P. is V.I.P..LOW; that of SILVER.PLUS is its first seven
// characters and .LOW, SILVER..LOW.
const std::vector<NameCase> name_cases = {
    {"V.I.P..LOW", true}, {"SILVER..LOW", true}, {"...", true},          {"..LOW", true},
    {"NOTE.TXT", true},   {".hidden", true},     {"..", false},          {".", false},
    {"", false},          {"../x", false},       {"a/b", false},         {"a\\b", false},
    {"..\\x", false},     {"./x", false},        {"/etc/passwd", false}, {"x/", false},
    {"a\0b"s, false},
};

TEST(WorkingDirectoryTest, ANameIsPlainUnlessEmptyADotOrTwoOrHoldingADirectoryPart) {
    for (const NameCase& c : name_cases)
        EXPECT_EQ(is_plain_file_name(c.name), c.plain) << '"' << c.name << '"';
}

// Every opener of working-directory files follows the one rule: a plain name reaches its file,
// any other reaches nothing, inside the directory or out of it.
class EveryOpenerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bbs_ = outer_.path() / "bbs";
        fs::create_directories(bbs_ / "a");
        // Where a refused name would lead if it were let through, a file waits to be found.
        for (const fs::path& bait :
             {outer_.path() / "x", bbs_ / "x", bbs_ / "a" / "b", bbs_ / "a\\b", bbs_ / "..\\x"})
            write_text(bait, bait_text);
        RuntimeOptions options;
        options.directory = bbs_;
        runtime_ = std::make_unique<Runtime>(options);
    }

    // Both a prompt file, whose entry 1 is "Name: ...", and a module-description file.
    static constexpr const char* inside_text = "1 = \"\"\"\nName: inside\n\"\"\"\n";
    static constexpr const char* bait_text = "1 = \"\"\"\nName: outside\n\"\"\"\n";

    TempDir outer_;
    fs::path bbs_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(EveryOpenerTest, PlainNamesOpenAndOthersAreRefusedByEachOpener) {
    const auto before = directory_snapshot(outer_.path());
    for (const NameCase& c : name_cases) {
        if (c.name.find('\0') != std::string::npos)
            continue;  // a module's name ends at its NUL; the rule itself is tested above
        SCOPED_TRACE('"' + c.name + '"');
        const char* name = c.name.c_str();
        if (c.plain)
            write_text(bbs_ / c.name, inside_text);

        TextFileHandle read = runtime_->open_text_file(name, "rt");
        EXPECT_EQ(read != nullptr, c.plain);
        if (read != nullptr)
            runtime_->close_text_file(read);
        TextFileHandle append = runtime_->open_text_file(name, "at");
        EXPECT_EQ(append != nullptr, c.plain);
        if (append != nullptr)
            runtime_->close_text_file(append);

        const std::string prompt = error_of([&] {
            PromptFileHandle file = runtime_->open_prompt_file(name);
            EXPECT_STREQ(runtime_->prompt_text(1), "Name: inside\n");
            runtime_->close_prompt_file(file);
        });
        const std::string description =
            error_of([&] { EXPECT_STREQ(runtime_->module_name_from_file(name), "inside"); });
        if (c.plain) {
            EXPECT_EQ(prompt, "");
            EXPECT_EQ(description, "");
        } else {
            const std::string rule = "\" is refused: "s + plain_file_name_rule;
            EXPECT_EQ(prompt, "open_prompt_file: the name \"" + c.name + rule);
            EXPECT_EQ(description, "module_name_from_file: the name \"" + c.name + rule);
        }
        if (c.plain)
            fs::remove(bbs_ / c.name);
    }
    EXPECT_EQ(directory_snapshot(outer_.path()), before);
}

TEST_F(EveryOpenerTest, AKeyedFileMayHaveDotsInItsNameButNotBeDots) {
    DatabaseHandle dotted = runtime_->open_database("V.I.P..dat", 52, 0, 0);
    EXPECT_NE(dotted, nullptr);
    runtime_->close_database(dotted);
    EXPECT_TRUE(fs::is_regular_file(bbs_ / "V.I.P..dat"));
    for (const char* refused : {"..", ".", "../x.dat", "a/x.dat", "a\\x.dat"})
        EXPECT_THROW(runtime_->open_database(refused, 52, 0, 0), HostError) << refused;
    EXPECT_FALSE(fs::exists(outer_.path() / "x.dat"));
    EXPECT_FALSE(fs::exists(bbs_ / "a" / "x.dat"));
}

}  // namespace
}  // namespace zantok::testing
