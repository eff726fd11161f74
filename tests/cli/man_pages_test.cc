// The man pages as man shows them: a page for the command and for each of its verbs, each with the
// sections a sysop looks for, and every option the verb's help (and its verbs' helps) names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;

// The entries of one "Heading:" block of a help text, by their first word ("--dir", "import").
std::vector<std::string> block_entries(const std::string& help, const std::string& heading) {
    std::vector<std::string> entries;
    std::istringstream in(help);
    bool listing = false;
    for (std::string line; std::getline(in, line);) {
        if (listing && (line.empty() || line[0] != ' '))
            break;
        if (listing && line.size() > 2 && line[2] != ' ')
            entries.push_back(line.substr(2, line.find(' ', 2) - 2));
        if (line == heading + ":")
            listing = true;
    }
    return entries;
}

// The long options (and short ones without a long name) that the help of these words names, and
// with below those of every verb below them.
std::vector<std::string> options_of(const std::vector<std::string>& words, bool below_too) {
    std::vector<std::string> args = words;
    args.push_back("--help");
    const testing::CommandResult help = testing::run_zantok(args);
    EXPECT_EQ(help.exit_code, 0) << help.err;
    std::vector<std::string> options;
    for (const std::string& names : block_entries(help.out, "Options")) {
        const size_t comma = names.rfind(',');
        options.push_back(comma == std::string::npos ? names : names.substr(comma + 1));
    }
    if (!below_too)
        return options;
    for (const std::string& verb : block_entries(help.out, "Subcommands")) {
        std::vector<std::string> below = words;
        below.push_back(verb);
        for (const std::string& option : options_of(below, true)) options.push_back(option);
    }
    return options;
}

// The page as man shows it, wide enough that no option's name is broken across lines.
std::string rendered(const fs::path& page) {
    const std::string command =
        "MANWIDTH=200 MAN_KEEP_FORMATTING= man -l '" + page.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "cannot run man";
    std::string text;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "\n(man failed)";
    return text;
}

bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

constexpr const char* sections[] = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS",    "FILES",
                                    "EXIT STATUS", "EXAMPLES", "SEE ALSO",    "ENVIRONMENT"};

void expect_page(const fs::path& page, const std::vector<std::string>& words) {
    SCOPED_TRACE(page.filename().string());
    ASSERT_TRUE(fs::is_regular_file(page)) << "no page " << page;
    const std::string text = rendered(page);
    ASSERT_THAT(text, ::testing::Not(::testing::HasSubstr("(man failed)"))) << text;
    for (const char* section : sections) EXPECT_TRUE(has_line(text, section)) << section;
    // Each section once: a page whose help and source both gave one would show it twice.
    for (const char* section : sections) {
        // Appended piece by piece: GCC 12 takes a literal + a temporary string in a release
        // build for an overlapping copy.
        std::string heading("\n");
        heading.append(section).append("\n");
        EXPECT_EQ(text.find(heading), text.rfind(heading)) << section << " twice";
    }
    // The options are tags of their own, at the start of a line. The command's page lists its
    // verbs; each verb's page gives the options of the verbs below it too.
    for (const std::string& option : options_of(words, !words.empty())) {
        const std::regex tag("\n +(-[A-Za-z], ?)?" + option + "( |\n)");
        EXPECT_TRUE(std::regex_search(text, tag)) << option << " is not on the page";
    }
    // The files of a board, and the exit statuses 0, 1 and 2.
    EXPECT_THAT(text, ::testing::HasSubstr("DIR/accounts.dat"));
    EXPECT_THAT(text, ::testing::HasSubstr("DIR/AUDIT.LOG"));
    for (const char* status : {"\n       0 ", "\n       1 ", "\n       2 "})
        EXPECT_THAT(text, ::testing::HasSubstr(status));
}

TEST(ManPages, TheCommandsPageHasEverySection) {
    expect_page(fs::path(ZANTOK_MAN_DIR) / "zantok.1", {});
}

TEST(ManPages, EveryVerbHasAPageWithEverySectionAndEveryOptionOfItsHelp) {
    const std::vector<std::string> verbs =
        block_entries(testing::run_zantok({"--help"}).out, "Subcommands");
    ASSERT_GT(verbs.size(), 10u);
    for (const std::string& verb : verbs)
        expect_page(fs::path(ZANTOK_MAN_DIR) / ("zantok-" + verb + ".1"), {verb});
}

TEST(ManPages, NightlysPageGivesTheCronLineAndServesGivesTheUnit) {
    const std::string nightly = rendered(fs::path(ZANTOK_MAN_DIR) / "zantok-nightly.1");
    EXPECT_THAT(nightly, ::testing::HasSubstr("5 3 * * *  /usr/bin/zantok nightly --dir"));
    EXPECT_THAT(nightly, ::testing::HasSubstr("zantok-nightly@main.timer"));
    const std::string serve = rendered(fs::path(ZANTOK_MAN_DIR) / "zantok-serve.1");
    EXPECT_THAT(serve, ::testing::HasSubstr("systemctl enable --now zantok@main.service"));
    EXPECT_THAT(serve, ::testing::HasSubstr("ZANTOK_PASSWORD_THREADS"));
}

}  // namespace
}  // namespace zantok
