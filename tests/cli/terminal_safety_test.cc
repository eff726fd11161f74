// What the zantok command prints never drives the sysop's terminal, and a verb that runs the
// module leaves a directory that is no BBS as it found it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// C1 controls (0x80 to 0x9f) are controls too: raw, or as the UTF-8 of U+0080 to U+009F, they
// are escaped; other UTF-8 text, whose continuation bytes may fall in that range, stays whole.
TEST(TerminalSafety, C1ControlsInStoredTextsAreEscapedAndUtf8TextIsKept) {
    TempDir dir;
    write_text(dir.path() / "AUDIT.LOG",
               "2026-12-22\t03:00:00\traw \x9b"
               "2J and \x85\tutf-8 \xc2\x9b"
               "2J \xc2\x85 kept: \xc4\x9b \xc3\xa9 \xe2\x80\x99 \xc2\xa0|\n");
    CommandResult text = run_zantok({"audit", "--dir", dir.path().string()});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out,
              "2026-12-22 03:00:00  raw \\x9b2J and \\x85  utf-8 \\xc2\\x9b2J \\xc2\\x85 kept: "
              "\xc4\x9b \xc3\xa9 \xe2\x80\x99 \xc2\xa0|\n");

    CommandResult json = run_zantok({"audit", "--dir", dir.path().string(), "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_THAT(json.out, Not(HasSubstr("\xc2\x9b")));
    EXPECT_THAT(json.out, Not(HasSubstr("\x9b"
                                        "2J")));
}

// A stored text that reaches an error message is escaped like any other; the message's own
// quoting (backslashes included) stays as written.
TEST(TerminalSafety, StoredTextsInErrorMessagesAreEscaped) {
    TempDir dir;
    const std::string bbs = (dir.path() / "bbs").string();
    ASSERT_EQ(run_zantok({"init", bbs}).exit_code, 0);
    {
        RuntimeOptions options;
        options.directory = bbs;
        Runtime runtime(options);
        AccountFields stray;
        stray.user_id = "STRAY";
        stray.class_name = "GONE\x1b[2J";
        put_account(runtime, stray);
    }
    CommandResult result = run_zantok({"logon", "STRAY", "--dir", bbs});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "zantok: cannot put \"STRAY\" on-line: the class \"GONE\\x1b[2J\" of the account is "
              "not in bbsclas.dat\n");

    // The prompt file's own quoting of a text with a backslash reaches the terminal unchanged.
    const fs::path prompts = fs::path(bbs) / "ZANTOK.MCV";
    std::string text = read_text(prompts);
    const size_t line = text.find("\n8 = ");
    ASSERT_NE(line, std::string::npos);
    text.replace(line + 1, text.find('\n', line + 1) - line - 1, R"(8 = "x\\y")");
    write_text(prompts, text);
    CommandResult bad_entry = run_zantok({"start", "--dir", bbs});
    EXPECT_EQ(bad_entry.exit_code, 1);
    EXPECT_THAT(bad_entry.err,
                HasSubstr(R"(: entry 8 is the text "x\\y", expected a whole number)"));
}

// start, logon, logoff, monitor and expand on a directory without a BBS: a clear refusal, and
// nothing created there (no account database laid out by asking).
TEST(ModuleVerbs, NeedABbsAndCreateNothingWhereThereIsNone) {
    TempDir dir;
    const std::string empty = dir.path().string();
    const std::string missing = (dir.path() / "missing").string();
    const std::vector<std::vector<std::string>> verbs = {
        {"start"},
        {"logon", "ALICE"},
        {"logoff", "ALICE"},
        {"monitor", "--online", "ALICE"},
        {"expand", "ALICE", "{ZANCLUSER}"},
    };
    for (const auto& verb : verbs) {
        SCOPED_TRACE(verb[0]);
        std::vector<std::string> args = verb;
        args.insert(args.end(), {"--dir", empty});
        CommandResult no_bbs = run_zantok(args);
        EXPECT_EQ(no_bbs.exit_code, 1);
        EXPECT_EQ(no_bbs.err, "zantok: " + empty +
                                  " holds no account database accounts.dat (lay out a BBS with "
                                  "zantok init)\n");

        args.back() = missing;
        CommandResult no_directory = run_zantok(args);
        EXPECT_EQ(no_directory.exit_code, 1);
        EXPECT_EQ(no_directory.err, "zantok: no BBS directory " + missing + "\n");
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace
}  // namespace zantok::testing
