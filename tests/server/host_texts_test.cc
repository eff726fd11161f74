// The host's texts: built-in wordings, the operator's HOST.MCV in their place, and what it refuses.
#include "server/host_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"

namespace zantok::server {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(HostTexts, WithoutTheFileEveryTextIsBuiltIn) {
    TempDir directory;
    const HostTexts texts = HostTexts::read(directory.path());
    EXPECT_EQ(texts[HostText::user_id_prompt], "User-id: ");
    EXPECT_EQ(texts[HostText::lines_busy],
              "All {LINES} lines are busy. Please call again later.\n");
    EXPECT_EQ(texts[HostText::line_busy], "The line is busy. Please call again later.\n");
    EXPECT_EQ(texts[HostText::welcome],
              "\nWelcome to {BOARD}. You are on line {LINE} of {LINES}.\n\n");
    EXPECT_EQ(texts[HostText::board_name], "this ZANTOK board");
    // Sentences end with their full stop.
    EXPECT_EQ(texts[HostText::going_down], "\nThe system is going down.\n");
    EXPECT_EQ(texts[HostText::nightly_maintenance],
              "\nThe system is running its nightly maintenance.\n");
    // The menu offers C, and the answer to another key names it.
    EXPECT_NE(texts[HostText::main_menu].find("\n  C  a comment to the sysop\n"),
              std::string::npos);
    EXPECT_EQ(texts[HostText::unknown_choice], "Please choose M, A, W, C or G.\n");
    // How a call that cannot go on ends, each in words of its own.
    EXPECT_EQ(texts[HostText::time_up], "\nYour time is up.\n");
    EXPECT_EQ(
        texts[HostText::credits_out],
        "\nYour credits have run out. Please call again once the sysop has given you more.\n");
    EXPECT_EQ(texts[HostText::no_time_left],
              "\nYou have no time left today. Please call again tomorrow.\n");
    EXPECT_EQ(texts[HostText::no_credits_left],
              "\nYou have no credits left. Please call again once the sysop has given you more.\n");
    for (size_t i = 0; i < host_text_count; ++i)
        EXPECT_FALSE(texts[static_cast<HostText>(i)].empty()) << i;
}

TEST(HostTexts, TheOperatorsTextsReplaceTheirOwnAndNoOthers) {
    TempDir directory;
    write_text(directory.path() / "HOST.MCV",
               "# the operator's\n"
               "goodbye = \"\\u001b[1mBye!\\u001b[0m\\n\"\n"
               "account = \"\"\"\n{ZANCLUSER}\"\"\"\n");
    const HostTexts texts = HostTexts::read(directory.path());
    EXPECT_EQ(texts[HostText::goodbye], "\x1b[1mBye!\x1b[0m\n");  // colour as written
    EXPECT_EQ(texts[HostText::account], "{ZANCLUSER}");
    // A default-constructed HostTexts holds the built-in wordings, which an unnamed key must leave
    // in place.
    EXPECT_EQ(texts[HostText::time_up], HostTexts()[HostText::time_up]);
}

TEST(HostTexts, EveryKeyNamesItsOwnText) {
    for (size_t i = 0; i < host_text_count; ++i) {
        const auto text = static_cast<HostText>(i);
        TempDir directory;
        write_text(directory.path() / "HOST.MCV",
                   std::string(HostTexts::key_of(text)) + " = \"mine\"\n");
        const HostTexts texts = HostTexts::read(directory.path());
        // Checking every pair catches a key that sets the wrong text as well as two keys that
        // share one.
        for (size_t j = 0; j < host_text_count; ++j)
            EXPECT_EQ(texts[static_cast<HostText>(j)] == "mine", i == j)
                << HostTexts::key_of(text) << " and " << j;
    }
}

TEST(HostTexts, AFileThatCannotBeUsedIsRefusedSayingWhereAndWhy) {
    struct Case {
        const char* what;
        std::string file;
        std::string said;
    };
    // Lines are counted from 1, and the first case puts its bad key on the second line to show
    // that the number follows the entry.
    const Case cases[] = {
        {"a slip in a key", "welcome = \"hi\"\ngoodby = \"bye\"\n",
         "HOST.MCV line 2: \"goodby\" names none of the host's texts"},
        {"a number", "time_up = 5\n", "HOST.MCV line 1: time_up is not a text in quotes"},
        {"a NUL", "idle = \"a\\u0000b\"\n", "HOST.MCV line 1: idle holds a NUL character"},
        {"no TOML", "goodbye = \n", "HOST.MCV line 1: not TOML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir directory;
        write_text(directory.path() / "HOST.MCV", c.file);
        try {
            HostTexts::read(directory.path());
            // Reached only when the read did not throw; without it, a file wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << "read";
        } catch (const HostError& error) {
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
        }
    }
}

// Every text the board shows is the demo file's own, as the file writes it; the demo changes
// some of the built-in wordings, so that a file left unread shows as one.
TEST(HostTexts, TheDemoBoardsFileIsReadWhole) {
    const HostTexts texts = HostTexts::read(ZANTOK_DEMO_DIR);
    const toml::table demo = toml::parse_file(std::string(ZANTOK_DEMO_DIR) + "/HOST.MCV");
    const HostTexts built_in;
    size_t changed = 0;
    for (size_t i = 0; i < host_text_count; ++i) {
        const auto text = static_cast<HostText>(i);
        const std::string_view key = HostTexts::key_of(text);
        const std::optional<std::string> written = demo[key].value<std::string>();
        ASSERT_TRUE(written) << key;
        EXPECT_EQ(texts[text], *written) << key;
        changed += texts[text] != built_in[text];
    }
    EXPECT_GT(changed, 0u) << "the demo's file says what the built-in texts say";
    EXPECT_NE(texts[HostText::account].find("{ZANCLTLFT}"), std::string::npos);
}

// The demo's file is where a sysop learns what can be changed: it names every text there is.
TEST(HostTexts, TheDemoBoardsFileNamesEveryText) {
    const toml::table demo = toml::parse_file(std::string(ZANTOK_DEMO_DIR) + "/HOST.MCV");
    for (size_t i = 0; i < host_text_count; ++i) {
        const std::string_view key = HostTexts::key_of(static_cast<HostText>(i));
        EXPECT_TRUE(demo.contains(key)) << key;
    }
}

}  // namespace
}  // namespace zantok::server
