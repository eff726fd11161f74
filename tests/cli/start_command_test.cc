// zantok start: the module starts on a demo BBS; a bad prompt file stops it and changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

// The demo BBS's files copied into a fresh directory, with its keyed files laid out as a BBS
// that has run before has them.
class DemoBbs {
  public:
    // The copy isn't recursive: subdirectories of the demo directory are skipped. Each test edits
    // its own copy, so the source files keep their contents from one test to the next.
    DemoBbs() {
        for (const auto& item : fs::directory_iterator(ZANTOK_DEMO_DIR))
            if (item.is_regular_file())
                fs::copy_file(item.path(), dir_.path() / item.path().filename());
        RuntimeOptions options;
        options.directory = dir_.path();
        // This is the day before the date that start() passes, so the layout run and the start
        // under test don't share a date.
        options.date = "2026-12-21";
        options.time = "03:00:00";
        Runtime runtime(options);
        // Called for its effect on the store, as the result is dropped; commit() must come after
        // it. The Runtime is local and is destroyed when the constructor ends, before a test runs
        // a command on the same directory.
        runtime.store().class_database();
        runtime.store().commit();
    }
    const fs::path& path() const { return dir_.path(); }
    fs::path prompt_file() const { return dir_.path() / "ZANTOK.MCV"; }

    // Replaces the line that starts with prefix by replacement (no line when empty); returns the
    // line's number.
    int replace_line(const std::string& prefix, const std::string& replacement) {
        // The whole file is read into memory first, because the same path is rewritten at the end.
        std::istringstream in(read_text(prompt_file()));
        std::string out, line;
        int found = 0;
        for (int number = 1; std::getline(in, line); ++number) {
            // rfind with position 0 matches only at the start of the line, so "8 = " doesn't hit a
            // line such as "18 = 7". Once found is set, later matches are copied unchanged.
            if (found == 0 && line.rfind(prefix, 0) == 0) {
                found = number;
                if (!replacement.empty())
                    out += replacement + "\n";
                // Skips the copy below. With an empty replacement the line vanishes and the
                // following ones move up by one, while found keeps the number the line had before.
                continue;
            }
            out += line + "\n";
        }
        // Thrown before anything is written. Without it a case whose prefix no longer matches
        // would run against an unaltered prompt file.
        if (found == 0)
            throw std::runtime_error("the demo prompt file has no line starting " + prefix);
        write_text(prompt_file(), out);
        return found;
    }

    // Date and time are fixed, so repeated starts on one directory can be compared byte for byte.
    CommandResult start() const {
        return run_zantok(
            {"start", "--dir", path().string(), "--date", "2026-12-22", "--time", "03:00:00"});
    }

  private:
    // path() returns a reference into this member, so it must not be used after the DemoBbs is
    // gone.
    TempDir dir_;
};

TEST(StartCommandTest, StartingTheDemoBbsShowsTheStartUpAuditEntry) {
    DemoBbs bbs;
    CommandResult first = bbs.start();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // One newline means one entry was printed. The next check covers only the beginning of that
    // line; what follows the summary is left open.
    ASSERT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1) << first.out;
    EXPECT_EQ(first.out.rfind("2026-12-22 03:00:00  Vorquin V2.05  ", 0), 0u) << first.out;

    // A second start shows only its own entry; the trail keeps both.
    CommandResult second = bbs.start();
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, first.out);

    CommandResult audit = run_zantok({"audit", "--dir", bbs.path().string()});
    ASSERT_EQ(audit.exit_code, 0) << audit.err;
    EXPECT_EQ(audit.out, first.out + first.out);

    CommandResult json = run_zantok({"audit", "--dir", bbs.path().string(), "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json entries = nlohmann::json::parse(json.out);
    // Must stay an ASSERT: indexing a const json array past its end is undefined behaviour, so the
    // test has to stop here if an entry is lacking.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["date"], "2026-12-22");
    EXPECT_EQ(entries[0]["time"], "03:00:00");
    EXPECT_EQ(entries[0]["summary"], "Vorquin V2.05");
    // Compares the whole objects, and so also covers fields not named above.
    EXPECT_EQ(entries[0], entries[1]);
}

// start --json names its entries' fields as audit --json does, for the same entry.
TEST(StartCommandTest, StartsJsonIsTheAuditEntryAsAuditShowsIt) {
    DemoBbs bbs;
    CommandResult start = run_zantok({"start", "--dir", bbs.path().string(), "--date", "2026-12-22",
                                      "--time", "03:00:00", "--json"});
    ASSERT_EQ(start.exit_code, 0) << start.err;
    const nlohmann::json entries = nlohmann::json::parse(start.out);
    ASSERT_EQ(entries.size(), 1u) << start.out;
    EXPECT_EQ(entries[0]["date"], "2026-12-22");
    EXPECT_EQ(entries[0]["time"], "03:00:00");
    EXPECT_EQ(entries[0]["summary"], "Vorquin V2.05");

    CommandResult audit = run_zantok({"audit", "--dir", bbs.path().string(), "--json"});
    ASSERT_EQ(audit.exit_code, 0) << audit.err;
    // The raw output is compared, not the parsed values, so field order and layout must agree too.
    // This works because the fresh BBS has just this one entry in its trail.
    EXPECT_EQ(start.out, audit.out);
}

TEST(StartCommandTest, TheAuditCommandShowsStoredTextsSafely) {
    TempDir dir;
    // Real tabs separate date, time, summary and detail. A doubled backslash in the literal puts
    // one backslash in the file, so "\\t" is a stored two-character escape, while \x1b is a raw
    // control byte.
    write_text(dir.path() / "AUDIT.LOG",
               "2026-12-22\t03:00:00\tclear\\tscreen \x1b[2J\tline\\nbreak \\\\ \xc3\xa9\n");
    CommandResult text = run_zantok({"audit", "--dir", dir.path().string()});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // Stored escapes are decoded, then control characters are shown in hex: the stored tab becomes
    // \x09 and the line break \x0a. A backslash is shown doubled, which keeps it distinct from
    // such an escape, and the UTF-8 letter passes through.
    EXPECT_EQ(text.out,
              "2026-12-22 03:00:00  clear\\x09screen \\x1b[2J  line\\x0abreak \\\\ \xc3\xa9\n");

    CommandResult json = run_zantok({"audit", "--dir", dir.path().string(), "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json entries = nlohmann::json::parse(json.out);
    // Parsed values are compared, so how the output spells its escapes doesn't matter. Here the
    // detail holds a single backslash.
    EXPECT_EQ(entries, nlohmann::json::parse(R"([{"date": "2026-12-22", "time": "03:00:00",
        "summary": "clear\tscreen \u001b[2J", "detail": "line\nbreak \\ \u00e9"}])"));

    // A directory without a log is an empty trail and succeeds, whereas a directory that doesn't
    // exist is an error.
    fs::remove(dir.path() / "AUDIT.LOG");
    CommandResult empty = run_zantok({"audit", "--dir", dir.path().string(), "--json"});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, "[]\n");

    CommandResult missing = run_zantok({"audit", "--dir", (dir.path() / "nowhere").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "zantok: no BBS directory " + (dir.path() / "nowhere").string() + "\n");
}

// A prompt file that cannot give the module a value stops the start: one message naming the
// file, the line and the entry, a failing exit, and nothing written to the BBS.
TEST(StartCommandTest, ABadPromptFileStopsTheStartAndWritesNothing) {
    struct Case {
        const char* what;
        std::string prefix;       // the line of the demo prompt file to replace
        std::string replacement;  // what replaces it ("" removes it)
        std::string message;      // LINE stands for the replaced line's number
    };
    // Numeric limits are probed from above, twice by just one: 61 against 60 and 20000001 against
    // 20000000. The "not TOML" message stops after the line number, leaving the wording of the
    // syntax error open.
    const Case cases[] = {
        {"not TOML", "8 = ", "8 = = 7", "zantok: ZANTOK.MCV line LINE: "},
        {"wrong type", "8 = ", "8 = \"seven\"",
         "zantok: ZANTOK.MCV line LINE: entry 8 is the text \"seven\", expected a whole number "
         "from 0 to 1000\n"},
        {"missing entry", "8 = ", "",
         "zantok: ZANTOK.MCV: entry 8 is missing; expected a whole number from 0 to 1000 (the "
         "days left at or below which a user is warned)\n"},
        {"out of bounds", "8 = ", "8 = 2000",
         "zantok: ZANTOK.MCV line LINE: entry 8 is 2000, expected a whole number from 0 to 1000\n"},
        {"credits out of bounds", "5 = ", "5 = 20000001",
         "zantok: ZANTOK.MCV line LINE: entry 5 is 20000001, expected a whole number from 0 to "
         "20000000\n"},
        {"minutes out of bounds", "15 = ", "15 = 61",
         "zantok: ZANTOK.MCV line LINE: entry 15 is 61, expected a whole number from 0 to 60\n"},
        {"a number for yes/no", "6 = ", "6 = 1",
         "zantok: ZANTOK.MCV line LINE: entry 6 is 1, expected yes or no (true or false)\n"},
        {"a number for the exemption key", "2 = ", "2 = 7",
         "zantok: ZANTOK.MCV line LINE: entry 2 is 7, expected a text in quotes\n"},
        {"the topic missing", "4 = ", "",
         "zantok: ZANTOK.MCV: entry 4 is missing; expected a text (the topic of every letter)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoBbs bbs;
        const int line = bbs.replace_line(c.prefix, c.replacement);
        std::string message = c.message;
        if (auto at = message.find("LINE"); at != std::string::npos)
            message.replace(at, 4, std::to_string(line));
        // Taken after the edit, so that only changes made by the start itself can show up as a
        // difference.
        const auto before = testing::directory_snapshot(bbs.path());

        CommandResult result = bbs.start();
        EXPECT_NE(result.exit_code, 0);
        EXPECT_EQ(result.out, "");
        // Only the beginning is compared, since a message may be incomplete; the newline count
        // below limits the output to one line.
        EXPECT_EQ(result.err.substr(0, message.size()), message) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(testing::directory_snapshot(bbs.path()), before);
    }

    // With the file gone altogether there is no line or entry to name, so the complete error text
    // is compared.
    DemoBbs bbs;
    fs::remove(bbs.prompt_file());
    const auto before = testing::directory_snapshot(bbs.path());
    CommandResult result = bbs.start();
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.err, "zantok: ZANTOK.MCV cannot be read: there is no such file in " +
                              bbs.path().string() + "\n");
    EXPECT_EQ(testing::directory_snapshot(bbs.path()), before);
}

}  // namespace
}  // namespace zantok::testing
