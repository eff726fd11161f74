// The audit trail: entries of any text read back as written, dated by the host clock.
#include "runtime/audit_trail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/host_clock.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"

namespace zantok::testing {
namespace {

// The date and time are fixed, so a test can spell out the exact stamp it expects; every runtime
// made from these options starts again at 2026-12-22 03:00:00, even on a directory an earlier one
// wrote to.
RuntimeOptions options_on(const std::filesystem::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = "2026-12-22";
    options.time = "03:00:00";
    return options;
}

// Keeps copies of what the runtime reports. set_observer is given its address, so a watcher has to
// live for as long as entries are being written.
struct AuditWatcher : RuntimeObserver {
    std::vector<std::pair<std::string, std::string>> seen;
    void audit_written(const std::string& summary, const std::string& detail) override {
        seen.emplace_back(summary, detail);
    }
};

TEST(AuditTrailTest, AwkwardTextsReadBackAsWritten) {
    // The texts hold the characters the file format itself uses: tab and line break separate
    // fields and entries, and backslash starts an escape. A backslash followed by the letter t
    // must come back as those two characters, not as a tab, so backslashes need escaping too.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Vorquin V2.05", "Account class warnings started"},
        {"", ""},
        {"tab\there", "line\nbreak"},
        {"carriage\rreturn", "crlf\r\n"},
        {"back\\slash", "\\t is not a tab"},
        {"ends in a backslash\\", "\\"},
        {"\\n\\\\n", "\t\t\n\n"},
        {"controls \x01\x1b[2J\x7f", "latin-1 \xe9 and UTF-8 \xc3\xa9"},
    };
    TempDir dir;
    {
        // The runtime is gone before the trail is read, so the entries can only come from the
        // file.
        Runtime runtime(options_on(dir.path()));
        for (const auto& [summary, detail] : texts)
            runtime.audit_entry(summary.c_str(), detail.c_str());
    }
    std::vector<AuditEntry> expected;
    for (const auto& [summary, detail] : texts)
        expected.push_back({"2026-12-22", "03:00:00", summary, detail});
    EXPECT_EQ(AuditTrail::read_directory(dir.path()), expected);

    // One line per entry, whatever the texts hold.
    const std::string file = read_text(dir.path() / "AUDIT.LOG");
    // Eight entries must give exactly eight line breaks: those inside the texts are escaped, and
    // the last entry ends its line as well.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(texts.size()));
    EXPECT_EQ(file.substr(0, file.find('\n')),
              "2026-12-22\t03:00:00\tVorquin V2.05\tAccount class warnings started");
}

TEST(AuditTrailTest, EntriesAreAppendedDatedByTheHostClockAndWatched) {
    TempDir dir;
    {
        // This runtime ends before the next one starts on the same directory, so the second has to
        // append to the trail and not start it afresh.
        Runtime earlier(options_on(dir.path()));
        earlier.audit_entry("first", "run");
    }
    Runtime runtime(options_on(dir.path()));
    AuditWatcher watcher;
    runtime.set_observer(&watcher);
    // One day and 61 seconds: 2026-12-22 03:00:00 becomes 2026-12-23 03:01:01, so both the date
    // and the time must come from the clock at the moment of writing.
    runtime.clock().advance(86400 + 61);
    runtime.audit_entry("ZANTOK: 2 Warning(s) Msg's Sent", "nightly");

    const std::vector<AuditEntry> expected = {
        {"2026-12-22", "03:00:00", "first", "run"},
        {"2026-12-23", "03:01:01", "ZANTOK: 2 Warning(s) Msg's Sent", "nightly"}};
    EXPECT_EQ(runtime.audit().read_all(), expected);
    // Each entry is in the file as soon as it is written, and this runtime's are kept apart.
    EXPECT_EQ(AuditTrail::read_directory(dir.path()), expected);
    // The entry of the earlier runtime is in the file but not among those this one wrote.
    EXPECT_EQ(runtime.audit().written(), std::vector<AuditEntry>{expected[1]});
    EXPECT_EQ(watcher.seen, (std::vector<std::pair<std::string, std::string>>{
                                {"ZANTOK: 2 Warning(s) Msg's Sent", "nightly"}}));
}

TEST(AuditTrailTest, AMissingTrailIsEmptyAndABadLineIsNamed) {
    TempDir dir;
    EXPECT_EQ(AuditTrail::read_directory(dir.path()), std::vector<AuditEntry>{});
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "AUDIT.LOG"));

    const std::string file = (dir.path() / "AUDIT.LOG").string();
    const std::pair<std::string, std::string> bad_lines[] = {
        {"2026-12-22\t03:00:00\tsummary only\n",
         file + " line 2: expected date, time, summary and detail separated by tabs"},
        {"a\tb\tc\td\te\n",
         file + " line 2: expected date, time, summary and detail separated by tabs"},
        {"a\tb\tc\tbad \\x escape\n",
         file + " line 2: a backslash that is not one of \\\\ \\t \\r \\n"},
    };
    for (const auto& [line, message] : bad_lines) {
        SCOPED_TRACE(line);
        write_text(dir.path() / "AUDIT.LOG", "2026-12-22\t03:00:00\tgood\tline\n" + line);
        try {
            AuditTrail::read_directory(dir.path());
            // Reached only when the read returns normally; without it a bad line that was accepted
            // would pass unnoticed.
            ADD_FAILURE() << "read";
        } catch (const HostError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(AuditTrailTest, AnEntryThatCannotBeWrittenIsAnError) {
    TempDir dir;
    Runtime runtime(options_on(dir.path()));
    // A directory of that name keeps the file from being opened for append, whatever rights the
    // test runs with.
    std::filesystem::create_directory(dir.path() / "AUDIT.LOG");
    EXPECT_THROW(runtime.audit_entry("summary", "detail"), HostError);
    EXPECT_THROW(runtime.audit_entry(nullptr, "detail"), HostError);
    // An entry that failed must not be counted as written.
    EXPECT_EQ(runtime.audit().written(), std::vector<AuditEntry>{});
}

// A preview reaches no file: the entry is dated and kept as this runtime's, and the observer (the
// night's report) hears it, but AUDIT.LOG is neither made nor appended to. Outside a preview the
// same calls write the file.
TEST(AuditTrailTest, APreviewHoldsItsEntriesBackFromTheFile) {
    for (const bool trail_there : {false, true}) {
        SCOPED_TRACE(trail_there ? "a trail that is there" : "no trail yet");
        TempDir dir;
        if (trail_there)
            write_text(dir.path() / "AUDIT.LOG", "2026-12-21\t03:00:00\tearlier\tnight\n");
        // Taken before the preview runtime is made and compared after it is destroyed, so a file
        // touched at either end would show too.
        const auto before = directory_snapshot(dir.path());
        RuntimeOptions options = options_on(dir.path());
        options.preview = true;
        {
            Runtime preview(options);
            AuditWatcher watcher;
            preview.set_observer(&watcher);
            preview.audit_entry("ZANTOK: 1 Warning(s) Msg's Sent", "");
            EXPECT_EQ(watcher.seen, (std::vector<std::pair<std::string, std::string>>{
                                        {"ZANTOK: 1 Warning(s) Msg's Sent", ""}}));
            EXPECT_EQ(preview.audit().written(),
                      (std::vector<AuditEntry>{
                          {"2026-12-22", "03:00:00", "ZANTOK: 1 Warning(s) Msg's Sent", ""}}));
        }
        EXPECT_EQ(directory_snapshot(dir.path()), before);

        // Only the preview flag changes, so the entry that now reaches the file shows that the
        // flag was what held the other back.
        options.preview = false;
        Runtime real(options);
        real.audit_entry("ZANTOK: 1 Warning(s) Msg's Sent", "");
        EXPECT_EQ(AuditTrail::read_directory(dir.path()).back().summary,
                  "ZANTOK: 1 Warning(s) Msg's Sent");
    }
}

// A runtime keeps the first entries it wrote, however many it writes (a night whose delivery log
// cannot be opened writes one per letter); the trail has them all.
TEST(AuditTrailTest, TheEntriesKeptAsWrittenAreBoundedAndTheTrailHasThemAll) {
    TempDir dir;
    Runtime runtime(options_on(dir.path()));
    const size_t most = AuditTrail::most_kept_written;
    // The detail is the entry's index, which tells below which entries were kept and which were
    // dropped.
    for (size_t i = 0; i < most + 5; ++i)
        runtime.audit_entry("Cannot open ZANTOK.LOG for append!", std::to_string(i).c_str());
    // An assertion that stops the test, because front and back may not be called on an empty
    // vector.
    ASSERT_EQ(runtime.audit().written().size(), most);
    EXPECT_EQ(runtime.audit().written().front().detail, "0");
    // Indexes 0 to most - 1 are kept; the five after them are dropped from memory, though
    // written_count still counts them.
    EXPECT_EQ(runtime.audit().written().back().detail, std::to_string(most - 1));
    EXPECT_EQ(runtime.audit().written_count(), static_cast<int64_t>(most + 5));
    const std::vector<AuditEntry> trail = AuditTrail::read_directory(dir.path());
    ASSERT_EQ(trail.size(), most + 5);
    EXPECT_EQ(trail.back().detail, std::to_string(most + 4));
}

// The entries handed out one by one are those read_directory gathers; one that a visitor has seen
// stays seen when a later line is bad, and what a visitor throws ends the read.
TEST(AuditTrailTest, EntriesAreHandedOutAsTheirLinesAreRead) {
    TempDir dir;
    {
        Runtime runtime(options_on(dir.path()));
        // The tab and the line breaks make sure that a visitor gets the texts unescaped.
        for (const char* summary : {"one", "two\tand a tab", "three"})
            runtime.audit_entry(summary, "detail\nof it");
    }
    std::vector<AuditEntry> handed;
    AuditTrail::for_each_in_directory(dir.path(),
                                      [&](const AuditEntry& entry) { handed.push_back(entry); });
    EXPECT_EQ(handed, AuditTrail::read_directory(dir.path()));
    EXPECT_EQ(handed.size(), 3u);

    int seen = 0;
    EXPECT_THROW(AuditTrail::for_each_in_directory(dir.path(),
                                                   [&](const AuditEntry&) {
                                                       // Throwing at the second of three entries must leave
                                                       // the third unvisited, so seen stays at 2.
                                                       if (++seen == 2)
                                                           throw HostError("enough");
                                                   }),
                 HostError);
    EXPECT_EQ(seen, 2);

    // The added line has no tabs and so cannot be split into four fields; it stands after the
    // three good entries, which are handed out before the read fails.
    write_text(dir.path() / "AUDIT.LOG", read_text(dir.path() / "AUDIT.LOG") + "not an entry\n");
    handed.clear();
    EXPECT_THROW(AuditTrail::for_each_in_directory(
                     dir.path(), [&](const AuditEntry& entry) { handed.push_back(entry); }),
                 HostError);
    EXPECT_EQ(handed.size(), 3u);
}

}  // namespace
}  // namespace zantok::testing
