// zantok report: the figures of a board with known counts, in JSON, as text with bars and as a
// page rendered by a browser; the page written whole or not at all; the board left as it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/display_width.h"
#include "cli/report_text.h"
#include "host/record_layout.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "sysop/board_report.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/snapshot_changes.h"
#include "tests/support/test_bbs.h"
#include "tests/support/zantok_child.h"

// Runs zantok report on boards whose accounts and letters are known, and checks the JSON figures,
// the text charts and the HTML page against counts that follow from them. A test fills a
// BbsDirectory, or one of the two boards derived from it here, then mostly goes through report(),
// which pins the night so that no figure depends on the day the tests run. The text tests first
// set locale and width with ScopedEnvironment, since the command inherits both. Several tests take
// a snapshot of the board beforehand and compare it at the end. The last test hands the page to
// chromium and reads the charts back out of its DOM; environ is declared for that start.
extern char** environ;

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The last of the report's thirty nights. The first is 29 days earlier, 2026-03-01, so the window
// lies within one month and the expected dates are easy to read.
const std::string report_date = "2026-03-30";

// prefix and then n, built piece by piece: GCC 12 in release builds takes "X" + text for an
// overlapping copy.
std::string numbered(const std::string& prefix, int n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

// Environment variables of the test process (which the commands it starts inherit) set for one
// test and put back as they were.
class ScopedEnvironment {
  public:
    // A null value means that the variable is to be unset for the test, which is not the same as
    // setting it to an empty string.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            // The pointer from getenv may stop being valid once setenv or unsetenv runs, so the
            // old text is copied into before_ before the variable is changed.
            const char* before = std::getenv(name);
            // emplace keeps the entry that is already there, so a name listed twice would still be
            // put back to what it was before the first change.
            before_.emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    // Variables that were not set before are removed again, not left empty: the locale tests tell
    // the two apart.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : before_)
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
    }
    // A copy would put the variables back a second time, perhaps over changes made since the
    // first.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // The old value by name; nullopt stands for a variable that was not set, an empty string for
    // one set to nothing.
    std::map<std::string, std::optional<std::string>> before_;
};

// Nobody is due on these boards unless a test says so: both thresholds off.
const PromptEntries no_rules = {{5, "0"}, {8, "0"}};

// Runs the command for the night of report_date at 02:00:00. The options in extra come after the
// fixed ones, and without any the command prints the text report.
CommandResult report(const fs::path& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"report",    "--dir",  dir.string(), "--date",
                                     report_date, "--time", "02:00:00"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_zantok(args);
}

json report_json(const fs::path& dir) {
    CommandResult result = report(dir, {"--json"});
    // A failed run is recorded here with its error text, and the parse below then throws if the
    // output is no JSON, which ends the test.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return json::parse(result.out);
}

// The test process's working directory, changed for one test and put back, for a command that
// names a file relative to it.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const fs::path& directory) : before_(fs::current_path()) {
        fs::current_path(directory);
    }
    ~ScopedWorkingDirectory() { fs::current_path(before_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    fs::path before_;
};

// Letters put into mail.dat as a night submits them, each dated as given.
void submit_letters(const BbsDirectory& bbs, const std::vector<CalendarDate>& dates) {
    // The runtime lives until the function returns, so it is gone before the caller starts a
    // command on the same board.
    Runtime runtime(bbs.options());
    for (const CalendarDate& date : dates) {
        // Zeroed afresh for each letter, so header fields not written below hold 0 and nothing
        // carries over from the letter before.
        uint8_t header[mail_header_layout::size] = {};
        put_field_text(header, mail_header_layout::sender, "Sysop");
        put_field_text(header, mail_header_layout::addressee, "ANYONE");
        put_field_text(header, mail_header_layout::topic, "Your account is running low");
        // The date packed here is the one the report counts the letter under, whatever day the
        // test really runs.
        write_u16(header, mail_header_layout::date.offset, HostClock::pack_date(date));
        write_u16(header, mail_header_layout::time.offset, HostClock::pack_time({2, 0, 0}));
        runtime.mail().submit(header, "a letter");
    }
}

// Counting in day numbers carries over the ends of months: 29 days before 2026-03-30 is
// 2026-03-01. A negative count gives a later date, so -1 is 2026-03-31.
CalendarDate days_before(const std::string& date, int days) {
    return HostClock::from_day_number(HostClock::day_number(HostClock::parse_date(date)) - days);
}

// The accounts of one class, each with its days left and nothing due.
std::vector<AccountFields> accounts_with_days(const std::string& class_name,
                                              const std::map<std::string, uint16_t>& days) {
    std::vector<AccountFields> accounts;
    for (const auto& [user, left] : days)
        accounts.push_back(
            {.user_id = user, .class_name = class_name, .days_left = left, .credits = 1000});
    return accounts;
}

// GOLD's days run out, FOREVER's never do, EMPTY has no accounts; GHOST is named by an account
// but has no record, and one account spells GOLD in small letters.
class CountedBoard : public BbsDirectory {
  public:
    // GHOST is left out of the class records on purpose, so that its one account names a class the
    // database does not hold. A class_days of -1 marks a class whose days never run out.
    CountedBoard()
        : BbsDirectory({.prompts = no_rules,
                        .classes = {{.name = "GOLD", .class_days = 30},
                                    {.name = "FOREVER", .class_days = -1},
                                    {.name = "EMPTY", .class_days = 30}}}) {
        // The days lie on both sides of each horizon: 7 and 8, 14 and 15, 30 and 31. A comparison
        // that is off by one day moves an account into the wrong count. 0 and 65535 are the ends
        // of the stored range.
        std::vector<AccountFields> accounts = accounts_with_days("GOLD", {{"G00", 0},
                                                                          {"G01", 1},
                                                                          {"G07", 7},
                                                                          {"G08", 8},
                                                                          {"G14", 14},
                                                                          {"G15", 15},
                                                                          {"G30", 30},
                                                                          {"G31", 31},
                                                                          {"GMAX", 65535}});
        // Counts twice over: it makes GOLD's accounts ten, and it is one of the six within 14
        // days, with G01, G07, G08, G14 and GHOST05.
        accounts.push_back({.user_id = "LOWER", .class_name = "gold", .days_left = 14});
        accounts.push_back({.user_id = "F03", .class_name = "FOREVER", .days_left = 3});
        accounts.push_back({.user_id = "GHOST05", .class_name = "GHOST", .days_left = 5});
        put(accounts);
    }
};

TEST(ReportCommand, CountsTheAccountsPerClassAndTheirStoredDaysLeft) {
    CountedBoard bbs;
    const json figures = report_json(bbs.path());
    EXPECT_EQ(figures["date"], report_date);
    // The nine G accounts, LOWER, F03 and GHOST05. Eight of them fall within 30 days, one has no
    // days left and one never runs out; G31 and GMAX are in none of the figures below, so those
    // need not add up to 12.
    EXPECT_EQ(figures["accounts"], 12);
    // The records in key order, then the class without one; "gold" is GOLD's, letter case aside.
    EXPECT_EQ(figures["classes"],
              json::parse(R"([{"name": "EMPTY", "accounts": 0, "has_record": true},
                              {"name": "FOREVER", "accounts": 1, "has_record": true},
                              {"name": "GOLD", "accounts": 10, "has_record": true},
                              {"name": "GHOST", "accounts": 1, "has_record": false}])"));
    // GHOST is the one class without a record, far below the twenty that are listed by name.
    EXPECT_EQ(figures["accounts_in_further_classes"], 0);
    // Within 7: G01, G07 and GHOST05 (a class without a record runs out); 0 days is not within
    // any, 65535 is no small number, FOREVER's 3 days never run out. Each horizon holds the ones
    // before it and its own last day.
    EXPECT_EQ(figures["days_running_out"], json::parse(R"({"within": {"7": 3, "14": 6, "30": 8},
                              "no_days_left": 1, "never_run_out": 1})"));
}

TEST(ReportCommand, NamesTwentyClassesWithoutARecordAndCountsTheRestTogether) {
    BbsDirectory bbs({.prompts = no_rules});
    std::vector<AccountFields> accounts;
    for (int i = 1; i <= 21; ++i) {
        // Starting at 101 keeps the numbers three digits long, so the order of the names as text
        // is also their order as numbers. With 1 to 21, X10 would sort before X2.
        const std::string name = numbered("X", 100 + i);
        accounts.push_back(
            {.user_id = numbered("U", 100 + i), .class_name = name, .days_left = 40});
    }
    // A second account for the 21st class, so that the count of the rest shows accounts and not
    // classes: 2 here, where a count of classes would give 1.
    accounts.push_back({.user_id = "UX121B", .class_name = "x121", .days_left = 40});
    bbs.put(accounts);
    const json figures = report_json(bbs.path());
    // Must stop the test when it fails, since front() and back() on an empty array are undefined.
    ASSERT_EQ(figures["classes"].size(), 20u);
    EXPECT_EQ(figures["classes"].front()["name"], "X101");
    EXPECT_EQ(figures["classes"].back()["name"], "X120");
    EXPECT_EQ(figures["accounts_in_further_classes"], 2);
    EXPECT_EQ(figures["accounts"], 22);
}

TEST(ReportCommand, CountsTheLettersOfEachOfTheLastThirtyNightsAndNoneAsZero) {
    BbsDirectory bbs({.prompts = no_rules});
    bbs.put({{.user_id = "ANYONE", .class_name = "GOLD", .days_left = 40}});
    // Two letters tonight, one last night and one on the first night of the window. The last two
    // dates lie just outside it, 30 days back and one day ahead, and must appear in no entry.
    submit_letters(bbs, {days_before(report_date, 0), days_before(report_date, 0),
                         days_before(report_date, 1), days_before(report_date, 29),
                         days_before(report_date, 30), days_before(report_date, -1)});
    const json nights = report_json(bbs.path())["letters_per_night"];
    ASSERT_EQ(nights.size(), 30u);
    // The list runs from the oldest night to tonight, so the letter from 29 days back is in the
    // first entry.
    EXPECT_EQ(nights.front(), json({{"date", "2026-03-01"}, {"letters", 1}}));
    EXPECT_EQ(nights[28], json({{"date", "2026-03-29"}, {"letters", 1}}));
    EXPECT_EQ(nights.back(), json({{"date", "2026-03-30"}, {"letters", 2}}));
    // The nights between those checked above. Entry i is 29 - i days before tonight, so entry 1 is
    // 2026-03-02 and entry 27 is 2026-03-28; a night without letters still has its entry, with 0.
    for (size_t i = 1; i < 28; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nights[i]["letters"], 0);
        EXPECT_EQ(nights[i]["date"], date_text(days_before(report_date, static_cast<int>(29 - i))));
    }
}

TEST(ReportCommand, ABoardWithoutClassesOrMailShowsZerosAndIsLeftByteForByte) {
    BbsDirectory bbs({.prompts = no_rules});
    bbs.put({{.user_id = "ALONE", .class_name = "GOLD", .days_left = 3}});
    const auto before = bbs.snapshot();
    // Makes sure of the starting point: with a class file already there, the test would say
    // nothing about a board that lacks one.
    ASSERT_FALSE(before.contains(KeyedStore::class_file_name));
    const json figures = report_json(bbs.path());
    EXPECT_EQ(figures["classes"], json::parse(R"([{"name": "GOLD", "accounts": 1,
                                                   "has_record": false}])"));
    for (const json& night : figures["letters_per_night"]) EXPECT_EQ(night["letters"], 0);
    // The text report is run as well, so that the comparison below covers both forms of output.
    EXPECT_TRUE(report(bbs.path()).exit_code == 0);
    EXPECT_THAT(changed_files(before, bbs.snapshot()), ::testing::IsEmpty());
}

TEST(ReportCommand, RefusesWhatItCannotUse) {
    BbsDirectory bbs({.prompts = no_rules});
    // Has to run before the put below, which makes the account database whose absence is tested
    // here.
    CommandResult no_board = report(bbs.path());
    EXPECT_EQ(no_board.exit_code, 1);
    EXPECT_THAT(no_board.err, HasSubstr("holds no account database accounts.dat"));

    bbs.put({{.user_id = "ALONE", .class_name = "GOLD", .days_left = 3}});
    const auto before = bbs.snapshot();
    // Exit code 2 stands for options the command does not accept, 1 for a run that fails. Asking
    // for JSON and a page at once is the first kind.
    CommandResult both = report(bbs.path(), {"--json", "--html", (bbs.outside() / "p.html")});
    EXPECT_EQ(both.exit_code, 2) << both.err;
    CommandResult directory = report(bbs.path(), {"--html", bbs.outside().string()});
    EXPECT_EQ(directory.exit_code, 2) << directory.err;
    EXPECT_THAT(directory.err, HasSubstr("--html names a directory"));
    // The directory "no" does not exist. The command must fail without creating it, which is
    // checked after the message.
    CommandResult nowhere = report(bbs.path(), {"--html", (bbs.outside() / "no" / "p.html")});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_THAT(nowhere.err, HasSubstr("cannot write the report page"));
    EXPECT_FALSE(fs::exists(bbs.outside() / "no"));
    EXPECT_THAT(changed_files(before, bbs.snapshot()), ::testing::IsEmpty());
}

// The lines of the text report from the line starting with heading to the next heading (a line
// at the margin) or the end.
std::string chart_of(const std::string& text, const std::string& heading) {
    const size_t start = text.find("\n" + heading);
    if (start == std::string::npos)
        return "";
    size_t end = text.find('\n', start + 1);
    while (end != std::string::npos && text.compare(end + 1, 2, "  ") == 0)
        end = text.find('\n', end + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The nights are one line of bars, a cell a night from the oldest: a cell's height is the
// night's letters in eighths of the most, rounded up so that a night with letters always shows.
TEST(ReportCommand, TheNightsAreOneLineOfBarsACellANight) {
    BbsDirectory bbs({.prompts = no_rules});
    bbs.put({{.user_id = "ANYONE", .class_name = "GOLD", .days_left = 40}});
    const std::string plain_none = "  2026-03-01 |" + std::string(30, ' ') + "| 2026-03-30  most 0";
    {
        ScopedEnvironment plain{{"LC_ALL", "C"}, {"COLUMNS", nullptr}};
        CommandResult result = report(bbs.path());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(chart_of(result.out, "Letters sent per night"),
                  "Letters sent per night: 0 letters in the mail store over the last 30 nights\n" +
                      plain_none + "\n");
    }
    // 3, 1 and 2 letters: heights 8, 3 (8/3 rounded up, not down to 2) and 6 (16/3, not 5).
    submit_letters(
        bbs, {days_before(report_date, 0), days_before(report_date, 0), days_before(report_date, 0),
              days_before(report_date, 1), days_before(report_date, 2), days_before(report_date, 2),
              days_before(report_date, 29)});
    struct Case {
        const char* locale;
        std::string cells;
    };
    const Case cases[] = {
        {"C", ":" + std::string(26, ' ') + "+:#"},
        {"C.UTF-8", "\u2583" + std::string(26, ' ') + "\u2586\u2583\u2588"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ScopedEnvironment locale{{"LC_ALL", c.locale}, {"COLUMNS", nullptr}};
        CommandResult result = report(bbs.path());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(chart_of(result.out, "Letters sent per night"),
                  "Letters sent per night: 7 letters in the mail store over the last 30 nights\n"
                  "  2026-03-01 |" +
                      c.cells + "| 2026-03-30  most 3\n");
    }
}

// Every line of the report in at most columns, and the whole in at most 24 lines.
void expect_one_screen(const std::string& report_text, size_t columns) {
    const std::vector<std::string> lines = lines_of(report_text);
    EXPECT_LE(lines.size(), 24u) << report_text;
    for (const std::string& line : lines) EXPECT_LE(cli::display_width(line), columns) << line;
}

// The board's name is whole when it fits the title's line, and cut from its start with "..."
// when it is one column longer.
TEST(ReportText, TheBoardsNameIsCutFromItsStartOnlyWhenItDoesNotFit) {
    BoardFigures figures;
    figures.date = HostClock::parse_date(report_date);
    figures.accounts = 2;
    const std::string night = ", the night of 2026-03-30, 2 accounts";
    const size_t room = 80 - std::string("Board report: ").size() - night.size();
    const auto title_of = [&](const std::string& board) {
        std::ostringstream out;
        cli::write_text_report(out, figures, board, {.columns = 80, .utf8 = false});
        return lines_of(out.str()).front();
    };
    const std::string fits = "/srv/" + std::string(room - 5, 'b');
    EXPECT_EQ(title_of(fits), "Board report: " + fits + night);
    const std::string longer = fits + "x";
    EXPECT_EQ(title_of(longer), "Board report: ..." + longer.substr(4) + night);
    EXPECT_EQ(title_of("Demo BBS"), "Board report: Demo BBS" + night);
}

// The widest bar fills the line to the terminal's width, but never past 80 columns.
TEST(ReportCommand, TheDemoBoardsReportFitsOneScreenOfEightyByTwentyFour) {
    TempDir root;
    const fs::path bbs = root.path() / "bbs";
    ASSERT_EQ(run_zantok({"init", bbs.string()}).exit_code, 0);
    ASSERT_EQ(run_zantok({"nightly", "--dir", bbs.string(), "--date", "2026-12-22", "--time",
                          "03:00:00", "--quiet"})
                  .exit_code,
              0);
    struct Case {
        const char* locale;
        const char* columns;
        size_t widest_line;
    };
    const Case cases[] = {
        {"C", nullptr, 80}, {"C.UTF-8", nullptr, 80}, {"C", "200", 80},      {"C.UTF-8", "200", 80},
        {"C", "81", 80},    {"C", "80", 80},          {"C.UTF-8", "79", 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + (c.columns ? c.columns : "-"));
        ScopedEnvironment terminal{{"LC_ALL", c.locale}, {"COLUMNS", c.columns}};
        CommandResult result = run_zantok(
            {"report", "--dir", bbs.string(), "--date", "2026-12-23", "--time", "02:00:00"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        expect_one_screen(result.out, c.widest_line);
        size_t widest = 0;
        for (const std::string& line : lines_of(result.out))
            widest = std::max(widest, cli::display_width(line));
        EXPECT_EQ(widest, c.widest_line);
        EXPECT_EQ(lines_of(result.out).size(), 24u);
    }
}

// Class names of the longest a record holds, some taking two columns a character, and a board
// directory far longer than a line: the name is cut from its start, and nothing passes 80.
TEST(ReportCommand, LongNamesStillFitOneScreen) {
    const std::string long_directory = std::string(90, 'd') + "/tail-of-the-board";
    std::vector<ClassFields> classes;
    std::vector<AccountFields> accounts;
    for (int i = 0; i < 7; ++i) {
        classes.push_back({.name = numbered("LONGESTCLASSNA", i), .class_days = 30});
        accounts.push_back({.user_id = numbered("U", i),
                            .class_name = numbered("LONGESTCLASSNA", i),
                            .days_left = static_cast<uint16_t>(3 + i),
                            .credits = 2000000000});
    }
    classes.push_back({.name = "\u540d\u524d\u540d\u524d\u540d", .class_days = -1});
    accounts.push_back(
        {.user_id = "WIDE", .class_name = "\u540d\u524d\u540d\u524d\u540d", .days_left = 5});
    BbsDirectory bbs(
        {.prompts = no_rules, .classes = classes, .accounts = accounts, .below = long_directory});
    ScopedEnvironment terminal{{"LC_ALL", "C.UTF-8"}, {"COLUMNS", "200"}};
    CommandResult result = report(bbs.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    expect_one_screen(result.out, 80);
    const std::string title = lines_of(result.out).front();
    EXPECT_THAT(title, ::testing::StartsWith("Board report: ..."));
    EXPECT_THAT(title, HasSubstr("/tail-of-the-board, the night of 2026-03-30, 8 accounts"));
    EXPECT_EQ(cli::display_width(title), 80u);
}

TEST(ReportCommand, TextBarsFillTheTerminalsWidthForTheWidestValue) {
    CountedBoard bbs;
    ScopedEnvironment plain{
        {"LC_ALL", nullptr}, {"LC_CTYPE", nullptr}, {"LANG", "C"}, {"COLUMNS", "60"}};
    CommandResult result = report(bbs.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Labels 14 wide, values 1: 39 columns of bar are left of 60, all of them the widest's (8).
    const auto bar = [](size_t length) { return std::string(length, '#'); };
    EXPECT_EQ(chart_of(result.out, "Days running out"),
              "Days running out (stored; 1 account whose days never run out left out)\n"
              "  within 7 days   3  " +
                  bar(14) +
                  "\n"
                  "  within 14 days  6  " +
                  bar(29) +
                  "\n"
                  "  within 30 days  8  " +
                  bar(39) +
                  "\n"
                  "  no days left    1  " +
                  bar(4) + "\n");
    // Labels 7 wide, values 2: 45 columns of bar.
    EXPECT_EQ(chart_of(result.out, "Accounts per class"),
              "Accounts per class\n"
              "  EMPTY     0\n"
              "  FOREVER   1  " +
                  bar(4) +
                  "\n"
                  "  GOLD     10  " +
                  bar(45) +
                  "\n"
                  "  GHOST *   1  " +
                  bar(4) +
                  "\n"
                  "  * no record in bbsclas.dat\n");
}

TEST(ReportCommand, BarsAreBlocksOnlyWhereTheLocaleIsUtf8) {
    CountedBoard bbs;
    // A null means that the variable is not set at all, as ScopedEnvironment takes it.
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool blocks;
    };
    // The encoding counts in either spelling, UTF-8 or utf8, and with any language in front, even
    // C.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", true}, {nullptr, nullptr, "C.utf8", true},
        {nullptr, nullptr, "C", false},          {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL wins over LANG
        {"", nullptr, "en_US.UTF-8", true},    // an empty one counts as not set
        {nullptr, "de_DE.UTF-8", "C", true},   // LC_CTYPE before LANG
    };
    for (const Case& c : cases) {
        // Unset variables are shown as "-", because a std::string must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " +
                     (c.lc_ctype ? c.lc_ctype : "-") + " " + (c.lang ? c.lang : "-"));
        // All three locale variables are set or unset in every case, so the locale of whoever runs
        // the tests cannot decide the outcome.
        ScopedEnvironment locale{
            {"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}, {"COLUMNS", "60"}};
        CommandResult result = report(bbs.path());
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const std::string chart = chart_of(result.out, "Days running out");
        if (c.blocks) {
            // 3 of 8 in 39 columns: 14 full blocks and five eighths of one.
            EXPECT_THAT(chart, HasSubstr("  within 7 days   3  " + [] {
                            std::string bar;
                            for (int i = 0; i < 14; ++i) bar += "\u2588";
                            return bar + "\u258b\n";
                        }()));
            EXPECT_THAT(chart, Not(HasSubstr("#")));
        } else {
            // The same 14.6 columns without blocks: # has no eighths, so the rest of the column is
            // dropped.
            EXPECT_THAT(chart, HasSubstr("  within 7 days   3  ##############\n"));
        }
    }
}

TEST(ReportCommand, ClassNamesLineUpByTheColumnsTheyTakeOnTheTerminal) {
    // Names whose bytes, characters and columns differ. In UTF-8 the second takes 8 bytes for 6
    // columns, as its accent is a character of its own with no width. The third takes 7 bytes for
    // 5 columns, two for each of its first two characters. Padding by bytes or by characters would
    // shift the values.
    BbsDirectory bbs({.prompts = no_rules,
                      .classes = {{.name = "ZO\u00cb", .class_days = 30},
                                  {.name = "E\u0301TOILE", .class_days = 30},
                                  {.name = "\u540d\u524dX", .class_days = 30},
                                  {.name = "GOLD", .class_days = 30}}});
    bbs.put({{.user_id = "A", .class_name = "ZO\u00cb", .days_left = 40},
             {.user_id = "B", .class_name = "E\u0301TOILE", .days_left = 40},
             {.user_id = "C", .class_name = "\u540d\u524dX", .days_left = 40},
             {.user_id = "D", .class_name = "GOLD", .days_left = 40}});
    // The C locale turns the bars into #, but the class names are still expected as they are
    // stored.
    ScopedEnvironment plain{{"LC_ALL", "C"}, {"COLUMNS", "40"}};
    CommandResult result = report(bbs.path());
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The widest is ETOILE with its combining accent (6 columns); 名前X takes 5, ZOË 3; the
    // bars have the 27 columns that are left.
    const std::string bar(27, '#');
    // Each class has one account, so all bars are full and what differs between the lines is the
    // padding: after GOLD 2 spaces and the gap of 2, after the three columns of the Z name 3 and
    // the gap.
    EXPECT_THAT(chart_of(result.out, "Accounts per class"), HasSubstr("  E\u0301TOILE  1  " + bar +
                                                                      "\n"
                                                                      "  GOLD    1  " +
                                                                      bar +
                                                                      "\n"
                                                                      "  ZO\u00cb     1  " +
                                                                      bar +
                                                                      "\n"
                                                                      "  \u540d\u524dX   1  " +
                                                                      bar + "\n"));
}

TEST(ReportCommand, EveryStoredTextOnThePageIsEscapedForHtml) {
    // Holds the five characters that HTML needs escaped and a control character, which no HTML
    // escape can carry and which the page must spell out as \x01.
    const std::string awkward = "<b>&\"'x\x01";
    // The text in below becomes part of the board's path, so the page shows it too, and it needs
    // the same escaping as a class name.
    BbsDirectory bbs({.prompts = no_rules,
                      .classes = {{.name = awkward, .class_days = 30}},
                      .below = "a<&\"'>b"});
    bbs.put({{.user_id = "ANYONE", .class_name = awkward, .days_left = 40}});
    const fs::path page = bbs.outside() / "report.html";
    CommandResult result = report(bbs.path(), {"--html", page.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string html = read_text(page);
    EXPECT_THAT(html, HasSubstr("&lt;b&gt;&amp;&quot;&#39;x\\x01"));
    EXPECT_THAT(html, HasSubstr("a&lt;&amp;&quot;&#39;&gt;b"));
    // Finding the escaped form once does not rule out a raw copy elsewhere, in an attribute or a
    // title for instance. These checks look for raw pieces of both texts in the whole page.
    EXPECT_THAT(html, Not(HasSubstr("<b>&")));
    EXPECT_THAT(html, Not(HasSubstr("&\"'")));
    EXPECT_THAT(html, Not(HasSubstr("<&")));
    EXPECT_THAT(html, Not(HasSubstr("\x01")));
    // Nothing that runs or is fetched.
    EXPECT_THAT(html, Not(HasSubstr("<script")));
    // This rules out even a namespace address on the charts, which SVG inside an HTML page does
    // not need.
    EXPECT_THAT(html, Not(HasSubstr("http:")));
    EXPECT_THAT(html, Not(HasSubstr("https:")));
    EXPECT_THAT(html, Not(HasSubstr("@import")));
    EXPECT_THAT(html, Not(HasSubstr("url(")));
}

// Files in dir whose names are not FILE itself: what a failed page may leave behind.
std::vector<std::string> other_files(const fs::path& dir, const std::string& file) {
    // The order of a directory listing is not defined, which does not matter while the callers
    // just check that the list is empty.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename() != file)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReportCommand, APageThatCannotBeWrittenWholeLeavesTheOldOneAsItWas) {
    BbsDirectory bbs({.prompts = no_rules});
    std::vector<ClassFields> classes;
    std::vector<AccountFields> accounts;
    // Enough classes to make the page far longer than any file the report's reads write.
    for (int i = 0; i < 300; ++i) {
        // The names run from CLASS1000 to CLASS1299; the last one is looked for at the end, to
        // show that the page is complete.
        const std::string name = numbered("CLASS", 1000 + i);
        classes.push_back({.name = name, .class_days = 30});
        accounts.push_back({.user_id = numbered("USER", i), .class_name = name, .days_left = 40});
    }
    bbs.put(classes, accounts);
    const fs::path pages = bbs.outside() / "pages";
    fs::create_directory(pages);
    write_text(pages / "report.html", "yesterday's page");
    const auto board = bbs.snapshot();

    // Started through ZantokChild and not report(), because the limit on file size has to apply to
    // the command's process alone. Writing stops at 60000 bytes, in the middle of the page.
    ZantokChild child({"report", "--dir", bbs.path().string(), "--date", report_date, "--html",
                       (pages / "report.html").string()},
                      {.file_size_limit = 60000});
    CommandResult result = child.finish();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, HasSubstr("cannot write the report page " +
                                      (pages / "report.html").string() + ": File too large"));
    // The old page must still be there in full, and no half-written file may lie beside it under
    // another name.
    EXPECT_EQ(read_text(pages / "report.html"), "yesterday's page");
    EXPECT_THAT(other_files(pages, "report.html"), ::testing::IsEmpty());
    EXPECT_THAT(changed_files(board, bbs.snapshot()), ::testing::IsEmpty());

    // Without the limit the same page takes the old one's place.
    CommandResult written = report(bbs.path(), {"--html", (pages / "report.html").string()});
    ASSERT_EQ(written.exit_code, 0) << written.err;
    // Shows that the page really is longer than the limit, so the failure above came from the page
    // being cut off.
    EXPECT_GT(fs::file_size(pages / "report.html"), 60000u);
    EXPECT_THAT(read_text(pages / "report.html"), HasSubstr("CLASS1299"));
    EXPECT_THAT(other_files(pages, "report.html"), ::testing::IsEmpty());
}

// chromium on PATH, if there is one.
std::optional<fs::path> find_chromium() {
    const char* path = std::getenv("PATH");
    // Without a PATH the stream is empty, the loop finds no directory and the caller skips its
    // test.
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / "chromium").c_str(), X_OK) == 0)
            return fs::path(dir) / "chromium";
    return std::nullopt;
}

// Runs headless chromium on a page with extra flags (--dump-dom, --screenshot=...), each time
// with a fresh profile and nothing reached over the network; what it prints on standard output.
std::string run_chromium(const fs::path& chromium, const fs::path& profile, const fs::path& page,
                         const std::vector<std::string>& extra) {
    std::vector<std::string> args = {chromium.string(),
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profile.string()};
    // Its sandbox refuses to start as root, as tests in a container often run.
    if (::geteuid() == 0)
        args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page.string());
    // argv points into the strings of args, so nothing may be added to args from here on: a vector
    // that grows moves its strings. posix_spawn needs the null pointer at the end.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Lies beside the profile, so runs whose profiles share a parent use the same file. Each run
    // empties it first and reads it before returning.
    const fs::path out = profile.parent_path() / "chromium.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns the error number itself and does not report through errno. The path is
    // complete, so PATH is not searched again.
    const int spawned =
        posix_spawn(&child, chromium.c_str(), &actions, nullptr, argv.data(), environ);
    // Released before the result is looked at, so that the throw below leaks nothing.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + chromium.string());
    // The output file is complete only once chromium has ended, so the wait has to come before the
    // read.
    int status = 0;
    ::waitpid(child, &status, 0);
    // An EXPECT, because a function that returns a value cannot use ASSERT; the output is returned
    // even after a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "chromium ended with " << status;
    return read_text(out);
}

// The bars of one chart in the DOM chromium built: each bar's label and value, in order.
std::vector<std::pair<std::string, std::string>> bars_of(const std::string& dom,
                                                         const std::string& chart) {
    // A chart that is missing gives an empty list, which the caller's comparison then reports.
    const size_t start = dom.find("<svg role=\"img\" class=\"chart\" data-chart=\"" + chart + "\"");
    if (start == std::string::npos)
        return {};
    // Cut off at the chart's own closing tag, so that the bars of the charts after it are not
    // counted in.
    const std::string svg = dom.substr(start, dom.find("</svg>", start) - start);
    // Relies on the page writing class, data-label and data-value in this order, since the browser
    // keeps the order of attributes. Labels come back as the browser writes them out, with a plain
    // apostrophe in "exempt, class's key".
    const std::regex bar(
        "<rect class=\"bar [^\"]*\" data-label=\"([^\"]*)\" data-value=\"([0-9]+)\"");
    std::vector<std::pair<std::string, std::string>> bars;
    // The iterator keeps pointers into svg and to bar, so both are named variables that outlive
    // the loop. A default-made iterator marks the end.
    for (auto found = std::sregex_iterator(svg.begin(), svg.end(), bar);
         found != std::sregex_iterator(); ++found)
        bars.emplace_back((*found)[1], (*found)[2]);
    return bars;
}

// A board with a month behind it: classes of every kind, users due by each rule, held back and
// exempt, and letters on most of the last 30 nights.
class MonthOldBoard : public BbsDirectory {
  public:
    MonthOldBoard()
        : BbsDirectory({.classes = {{.name = "NEWCOMER", .class_days = 30},
                                    {.name = "REGULAR", .class_days = 30},
                                    {.name = "PREMIUM", .class_days = 60},
                                    {.name = "SUPPORTER", .class_days = -1},
                                    {.name = "SYSOP", .class_days = -1, .keys = "NOWARN"}},
                        .below = "Demo BBS"}) {
        std::vector<AccountFields> accounts;
        const char* classes[] = {"REGULAR", "REGULAR",   "NEWCOMER", "PREMIUM",
                                 "REGULAR", "SUPPORTER", "NEWCOMER", "REGULAR"};
        for (int i = 0; i < 160; ++i)
            accounts.push_back({.user_id = numbered("USER", 1000 + i),
                                .class_name = classes[i % 8],
                                .days_left = static_cast<uint16_t>(8 + (i * 37) % 83),
                                .credits = 150 + (i * 53) % 900});
        for (int i = 0; i < 3; ++i)
            accounts.push_back({.user_id = numbered("SYSOP", i),
                                .class_name = "SYSOP",
                                .days_left = 2,
                                .credits = 5});
        put(accounts);
        std::vector<CalendarDate> letters;
        for (int night = 1; night < 30; ++night)
            for (int i = 0; i < (night * 7) % 11; ++i)
                letters.push_back(days_before(report_date, night));
        submit_letters(*this, letters);
        // Warned last night, still low tonight: held back.
        put({{.user_id = "HELD1", .class_name = "REGULAR", .days_left = 4, .credits = 400},
             {.user_id = "HELD2", .class_name = "PREMIUM", .days_left = 2, .credits = 30}});
        run_zantok({"nightly", "--dir", path().string(), "--date",
                    date_text(days_before(report_date, 1)), "--time", "02:00:00", "--quiet"});
        put({{.user_id = "CREDITS1", .class_name = "REGULAR", .days_left = 40, .credits = 60},
             {.user_id = "CREDITS2", .class_name = "NEWCOMER", .days_left = 20, .credits = 15},
             {.user_id = "CREDITS3", .class_name = "SUPPORTER", .days_left = 3, .credits = 90},
             {.user_id = "DAYS1", .class_name = "REGULAR", .days_left = 6, .credits = 800},
             {.user_id = "DAYS2", .class_name = "PREMIUM", .days_left = 1, .credits = 2000},
             {.user_id = "BOTH1", .class_name = "NEWCOMER", .days_left = 3, .credits = 12},
             {.user_id = "OWNKEY",
              .class_name = "REGULAR",
              .days_left = 2,
              .credits = 3,
              .keys = "NOWARN"}});
    }
};

// The users due tonight are the module's own verdicts, by the texts it composed each letter of:
// CREDITS3's class never runs out of days, so only the credit rule holds for its 3 days.
TEST(ReportCommand, CountsWhoIsDueTonightByTheModulesOwnReasons) {
    MonthOldBoard bbs;
    const auto before = bbs.snapshot();
    const json figures = report_json(bbs.path());
    EXPECT_EQ(figures["due_tonight"], json::parse(R"({"letters": 6, "credits": 3, "days": 2,
        "both": 1, "held_back": 2, "refused": 0, "exempt": {"own": 1, "class": 3}})"));
    ScopedEnvironment plain{{"LC_ALL", "C"}, {"COLUMNS", "50"}};
    CommandResult text = report(bbs.path());
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // Labels 23 wide, values 1: 20 columns of bar, all of them the widest's (3).
    EXPECT_EQ(chart_of(text.out, "Due tonight"),
              "Due tonight: 6 letters, by the module's own preview of the night\n"
              "  credits                  3  " +
                  std::string(20, '#') +
                  "\n"
                  "  days                     2  " +
                  std::string(13, '#') +
                  "\n"
                  "  credits and days         1  " +
                  std::string(6, '#') +
                  "\n"
                  "  held back by the ledger  2  " +
                  std::string(13, '#') +
                  "\n"
                  "  exempt, own key          1  " +
                  std::string(6, '#') +
                  "\n"
                  "  exempt, class's key      3  " +
                  std::string(20, '#') + "\n");
    // The preview keeps nothing of tonight.
    EXPECT_THAT(changed_files(before, bbs.snapshot()), ::testing::IsEmpty());
}

TEST(ReportPage, ABrowserDrawsEveryChartWithItsBarsAndLabels) {
    const std::optional<fs::path> chromium = find_chromium();
    if (!chromium)
        GTEST_SKIP() << "chromium is not on PATH (scripts/bootstrap installs the Debian package "
                        "chromium): the page is not rendered";
    MonthOldBoard bbs;
    const fs::path page = bbs.outside() / "report.html";
    // The page names the board as --dir gives it: run from beside the board, it is "Demo BBS",
    // not the temporary directory's path (docs/report.png is a picture of this page).
    CommandResult written;
    {
        const ScopedWorkingDirectory beside(bbs.outside());
        written = run_zantok({"report", "--dir", "Demo BBS", "--date", report_date, "--time",
                              "02:00:00", "--html", page.string()});
    }
    ASSERT_EQ(written.exit_code, 0) << written.err;
    const json figures = report_json(bbs.path());

    const std::string dom =
        run_chromium(*chromium, bbs.outside() / "profile", page, {"--dump-dom"});
    using Bars = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(bars_of(dom, "accounts-per-class"), (Bars{{"NEWCOMER", "42"},
                                                        {"PREMIUM", "22"},
                                                        {"REGULAR", "84"},
                                                        {"SUPPORTER", "21"},
                                                        {"SYSOP", "3"}}));
    EXPECT_EQ(bars_of(dom, "due-tonight"), (Bars{{"credits", "3"},
                                                 {"days", "2"},
                                                 {"credits and days", "1"},
                                                 {"held back by the ledger", "2"},
                                                 {"exempt, own key", "1"},
                                                 {"exempt, class's key", "3"}}));
    const json& days = figures["days_running_out"];
    EXPECT_EQ(bars_of(dom, "days-running-out"),
              (Bars{{"within 7 days", days["within"]["7"].dump()},
                    {"within 14 days", days["within"]["14"].dump()},
                    {"within 30 days", days["within"]["30"].dump()},
                    {"no days left", days["no_days_left"].dump()}}));
    Bars nights;
    for (int night = 29; night >= 0; --night) {
        int letters = night == 0 ? 0 : (night * 7) % 11;
        if (night == 1)
            letters += 2;  // the real night's letters to HELD1 and HELD2
        nights.emplace_back(date_text(days_before(report_date, night)), std::to_string(letters));
    }
    EXPECT_EQ(bars_of(dom, "letters-per-night"), nights);
    EXPECT_THAT(dom, HasSubstr("<title>Board report: Demo BBS, "));
    EXPECT_THAT(dom, Not(HasSubstr(bbs.outside().string())));
    EXPECT_THAT(dom, HasSubstr(">REGULAR</text>"));
    EXPECT_THAT(dom, HasSubstr(">within 30 days</text>"));

    const fs::path shot = bbs.outside() / "report.png";
    run_chromium(*chromium, bbs.outside() / "profile-shot", page,
                 {"--window-size=900,1280", "--screenshot=" + shot.string()});
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_EQ(read_text(shot).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The picture of the page in docs/ is taken here, when asked for.
    if (const char* update = std::getenv("ZANTOK_UPDATE_SCREENSHOT"); update && *update == '1') {
        const fs::path docs = fs::path(__FILE__).parent_path().parent_path().parent_path() / "docs";
        fs::create_directories(docs);
        fs::copy_file(shot, docs / "report.png", fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace zantok::testing
