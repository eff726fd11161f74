// The host's text files: confined to the working directory, text-mode reads, appends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/text_files.h"
#include "sysop/night_report.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

class TextFilesTest : public ::testing::Test {
  protected:
    // The BBS is a directory inside the temporary one, so that a name escaping it has somewhere
    // to land that the test can look at.
    void SetUp() override {
        bbs_ = outer_.path() / "bbs";
        fs::create_directory(bbs_);
        RuntimeOptions options;
        options.directory = bbs_;
        runtime_ = std::make_unique<Runtime>(options);
    }

    // The whole file as the module reads it: seek to the end for the length, back to the start,
    // then read in pieces of chunk bytes.
    std::string read_whole(const char* name, uint16_t chunk, int32_t* length = nullptr) {
        TextFileHandle file = runtime_->open_text_file(name, "rt");
        EXPECT_NE(file, nullptr) << name;
        if (file == nullptr)
            return {};
        EXPECT_EQ(runtime_->seek_text_file(file, 0, seek_from_end), 0);
        if (length != nullptr)
            *length = runtime_->text_file_position(file);
        EXPECT_EQ(runtime_->seek_text_file(file, 0, seek_from_start), 0);
        std::string text;
        std::vector<char> piece(chunk);
        for (;;) {
            int32_t got = runtime_->read_text_file(file, piece.data(), chunk);
            if (got <= 0)
                break;
            text.append(piece.data(), static_cast<size_t>(got));
        }
        runtime_->close_text_file(file);
        return text;
    }

    void append(const char* name, const char* text) {
        TextFileHandle file = runtime_->open_text_file(name, "at");
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(runtime_->write_text_file(file, text), 0);
        runtime_->close_text_file(file);
    }

    TempDir outer_;
    fs::path bbs_;
    std::unique_ptr<Runtime> runtime_;
};

TEST_F(TextFilesTest, NamesThatLeaveTheWorkingDirectoryCannotBeOpened) {
    write_text(outer_.path() / "x", "outside\n");
    auto listing = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bbs_))
            names.push_back(entry.path().filename().string());
        return names;
    };
    const std::vector<std::string> before = listing();
    const char* refused[] = {"../x", "/etc/passwd", "a/b", "..", ".", "", "..\\x", "a\\b", "./x"};
    for (const char* name : refused) {
        for (const char* mode : {"rt", "at"}) {
            TextFileHandle file = runtime_->open_text_file(name, mode);
            EXPECT_EQ(file, nullptr) << '"' << name << "\" " << mode;
            if (file != nullptr)
                runtime_->close_text_file(file);
        }
    }
    EXPECT_EQ(read_text(outer_.path() / "x"), "outside\n");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(runtime_->text_files().open_count(), 0u);
}

// Letter files are named after their class, whose name may hold dots anywhere: V.I.P. gives
// V.I.P..LOW, SILVER.PLUS (seven characters and .LOW) SILVER..LOW.
TEST_F(TextFilesTest, NamesWithDotsInsideAreOrdinaryFiles) {
    for (const char* name : {"V.I.P..LOW", "SILVER..LOW", "...", "..LOW"}) {
        write_text(bbs_ / name, std::string("text of ") + name + "\r\n");
        EXPECT_EQ(read_whole(name, 100), std::string("text of ") + name + "\n");
    }
    append("V.I.P..LOG", "line\n");
    EXPECT_EQ(read_text(bbs_ / "V.I.P..LOG"), "line\n");
}

TEST_F(TextFilesTest, OnlyRegularFilesOpenSoLinksFifosAndDirectoriesCountAsMissing) {
    write_text(outer_.path() / "target", "outside\n");
    fs::create_symlink(outer_.path() / "target", bbs_ / "LINK.LOW");
    ASSERT_EQ(::mkfifo((bbs_ / "FIFO.LOW").c_str(), 0600), 0);
    fs::create_directory(bbs_ / "DIR.LOW");
    for (const char* name : {"LINK.LOW", "FIFO.LOW", "DIR.LOW"}) {
        EXPECT_EQ(runtime_->open_text_file(name, "rt"), nullptr) << name;
        EXPECT_EQ(runtime_->open_text_file(name, "at"), nullptr) << name;
    }
    EXPECT_EQ(read_text(outer_.path() / "target"), "outside\n");
}

TEST_F(TextFilesTest, AMissingFileCannotBeReadAndReadingCreatesNothing) {
    EXPECT_EQ(runtime_->open_text_file("PREMIUM.LOW", "rt"), nullptr);
    EXPECT_FALSE(fs::exists(bbs_ / "PREMIUM.LOW"));
}

TEST_F(TextFilesTest, TextModeDeliversLineBreaksForCrLfWhilePositionsCountFileBytes) {
    const std::string on_disk = "one\r\ntwo\r\n\r\nlone\rcr\r";
    write_text(bbs_ / "DAY5.LOW", on_disk);
    for (uint16_t chunk : {uint16_t{1}, uint16_t{4}, uint16_t{5}, uint16_t{1000}}) {
        int32_t length = 0;
        EXPECT_EQ(read_whole("DAY5.LOW", chunk, &length), "one\ntwo\n\nlone\rcr\r")
            << "pieces of " << chunk;
        EXPECT_EQ(length, static_cast<int32_t>(on_disk.size()));
    }
}

TEST_F(TextFilesTest, OneReadOfTheFileLengthDeliversTheWholeTextInFewerBytes) {
    write_text(bbs_ / "PREMIUM.LOW", "a\r\nb\r\n");
    TextFileHandle file = runtime_->open_text_file("PREMIUM.LOW", "rt");
    ASSERT_NE(file, nullptr);
    std::vector<char> block(7, '\0');
    EXPECT_EQ(runtime_->read_text_file(file, block.data(), 6), 4);
    EXPECT_EQ(std::string(block.data()), "a\nb\n");
    EXPECT_EQ(runtime_->read_text_file(file, block.data(), 6), 0);
    EXPECT_EQ(runtime_->seek_text_file(file, 3, seek_from_start), 0);
    EXPECT_EQ(runtime_->text_file_position(file), 3);
    EXPECT_EQ(runtime_->read_text_file(file, block.data(), 6), 2);
    EXPECT_EQ(std::string(block.data(), 2), "b\n");
    EXPECT_NE(runtime_->seek_text_file(file, 0, 7), 0);
    runtime_->close_text_file(file);
}

TEST_F(TextFilesTest, AppendCreatesTheFileThenAddsToItsEnd) {
    append("ZANTOK.LOG", "03/01/24 02:00:00: Warning message sent to ALICE.\n");
    append("ZANTOK.LOG", "03/01/24 02:00:01: Warning message sent to BOB.\n");
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"),
              "03/01/24 02:00:00: Warning message sent to ALICE.\n"
              "03/01/24 02:00:01: Warning message sent to BOB.\n");
}

TEST_F(TextFilesTest, AnAppendedLineIsInTheFileBeforeTheFileIsClosed) {
    TextFileHandle file = runtime_->open_text_file("ZANTOK.LOG", "at");
    ASSERT_NE(file, nullptr);
    runtime_->write_text_file(file, "line\n");
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), "line\n");
    runtime_->close_text_file(file);
}

TEST_F(TextFilesTest, ReadingAnAppendFileOrWritingAReadFileIsAHostError) {
    write_text(bbs_ / "NOTE.LOW", "text");
    TextFileHandle reading = runtime_->open_text_file("NOTE.LOW", "rt");
    TextFileHandle appending = runtime_->open_text_file("ZANTOK.LOG", "at");
    ASSERT_NE(reading, nullptr);
    ASSERT_NE(appending, nullptr);
    char buffer[4];
    EXPECT_THROW(runtime_->write_text_file(reading, "x"), HostError);
    EXPECT_THROW(runtime_->read_text_file(appending, buffer, 4), HostError);
    runtime_->close_text_file(reading);
    runtime_->close_text_file(appending);
    EXPECT_EQ(read_text(bbs_ / "NOTE.LOW"), "text");
}

TEST_F(TextFilesTest, ModesAndHandlesTheHostDoesNotKnowAreHostErrors) {
    write_text(bbs_ / "NOTE.LOW", "text");
    for (const char* mode : {"r", "w", "wt", "rb", "a+", ""})
        EXPECT_THROW(runtime_->open_text_file("NOTE.LOW", mode), HostError) << mode;
    TextFileHandle file = runtime_->open_text_file("NOTE.LOW", "rt");
    runtime_->close_text_file(file);
    EXPECT_THROW(runtime_->close_text_file(file), HostError);
    EXPECT_THROW(runtime_->text_file_position(file), HostError);
    EXPECT_THROW(runtime_->close_text_file(nullptr), HostError);
}

TEST_F(TextFilesTest, AnExactNameWinsAndOtherwiseTheOneNameThatDiffersOnlyInCaseIsUsed) {
    write_text(bbs_ / "premium.low", "lower\n");
    EXPECT_EQ(read_whole("PREMIUM.LOW", 100), "lower\n");
    write_text(bbs_ / "PREMIUM.LOW", "upper\n");
    EXPECT_EQ(read_whole("PREMIUM.LOW", 100), "upper\n");

    write_text(bbs_ / "day5.low", "a");
    write_text(bbs_ / "Day5.Low", "b");
    EXPECT_EQ(runtime_->open_text_file("DAY5.LOW", "rt"), nullptr);

    write_text(bbs_ / "zantok.log", "old line\n");
    append("ZANTOK.LOG", "new line\n");
    EXPECT_EQ(read_text(bbs_ / "zantok.log"), "old line\nnew line\n");
    EXPECT_FALSE(fs::exists(bbs_ / "ZANTOK.LOG"));
}

TEST_F(TextFilesTest, FilesTheModuleLeavesOpenAreClosedWithTheHost) {
    write_text(bbs_ / "NOTE.LOW", "text");
    EXPECT_NE(runtime_->open_text_file("NOTE.LOW", "rt"), nullptr);
    EXPECT_NE(runtime_->open_text_file("ZANTOK.LOG", "at"), nullptr);
    EXPECT_EQ(runtime_->text_files().open_count(), 2u);
    runtime_.reset();  // leak checking under ASan catches a handle that outlives the host
}

// A file as the sysop left it long ago: written, then dated an hour back, so that its clock has
// settled and the host may keep its text.
void write_settled(const fs::path& file, const std::string& text,
                   std::chrono::minutes age = std::chrono::minutes(60)) {
    write_text(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// The descriptors of this process open on file.
int descriptors_on(const fs::path& file) {
    int count = 0;
    std::error_code error;
    const fs::path target = fs::weakly_canonical(file, error);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const fs::path link = fs::read_symlink(entry.path(), error);
        if (!error && link == target)
            ++count;
    }
    return count;
}

TEST_F(TextFilesTest, ASettledFileIsReadFromTheDiskOnceAndAFreshOneAtEveryOpen) {
    write_settled(bbs_ / "PREMIUM.LOW", "Dear premium member,\r\n");
    write_text(bbs_ / "DAY5.LOW", "Five days left.\r\n");
    for (int open = 0; open < 3; ++open) {
        EXPECT_EQ(read_whole("PREMIUM.LOW", 100), "Dear premium member,\n");
        EXPECT_EQ(read_whole("DAY5.LOW", 100), "Five days left.\n");
    }
    // A file modified just now may be rewritten within the same tick of the file system's clock,
    // where its stamp would not show it: it is read again each time.
    EXPECT_EQ(runtime_->text_files().texts_read_from_disk(), 1u + 3u);
}

// Each change between two opens of a kept file, by the host's own hand, by hand, or by another
// process: the second open sees the file as it is then.
TEST_F(TextFilesTest, AKeptTextIsReadAgainOnceTheFileHasChanged) {
    const fs::path file = bbs_ / "PREMIUM.LOW";
    struct Change {
        const char* what;
        std::function<void()> make;
        const char* seen_after;  // null: the file cannot be opened any more
    };
    const Change changes[] = {
        {"the same size, modified later (still long ago)",
         [&] { write_settled(file, "bbbb\r\n", std::chrono::minutes(30)); }, "bbbb\n"},
        {"the same size and modification time, another file renamed over it",
         [&] {
             const auto modified = fs::last_write_time(file);
             write_text(bbs_ / "new", "cccc\r\n");
             fs::last_write_time(bbs_ / "new", modified);
             fs::rename(bbs_ / "new", file);
         },
         "cccc\n"},
        {"longer, modification time put back",
         [&] {
             const auto modified = fs::last_write_time(file);
             write_text(file, "aaaa and more\r\n");
             fs::last_write_time(file, modified);
         },
         "aaaa and more\n"},
        {"rewritten by another process",
         [&] {
             const pid_t child = ::fork();
             if (child == 0) {
                 FILE* out = std::fopen(file.c_str(), "w");
                 std::fputs("dddd\r\n", out);
                 std::_Exit(std::fclose(out) == 0 ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         "dddd\n"},
        {"appended to through the host", [&] { append("PREMIUM.LOW", "more\r\n"); },
         "aaaa\nmore\n"},
        {"removed", [&] { fs::remove(file); }, nullptr},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        write_settled(file, "aaaa\r\n");
        ASSERT_EQ(read_whole("PREMIUM.LOW", 100), "aaaa\n");
        ASSERT_EQ(read_whole("PREMIUM.LOW", 100), "aaaa\n");
        const uint64_t reads_before = runtime_->text_files().texts_read_from_disk();
        change.make();
        if (change.seen_after == nullptr) {
            EXPECT_EQ(runtime_->open_text_file("PREMIUM.LOW", "rt"), nullptr);
            continue;
        }
        EXPECT_EQ(read_whole("PREMIUM.LOW", 100), change.seen_after);
        EXPECT_EQ(runtime_->text_files().texts_read_from_disk(), reads_before + 1);
    }
}

// Which file a name reaches in a night: the night's listing says how names are spelt, and one
// that has gone stale is listed afresh.
TEST_F(TextFilesTest, InANightANameReachesTheFileItDenotesNowWhicheverSpellingWasListed) {
    TextFiles& files = runtime_->text_files();
    write_settled(bbs_ / "premium.low", "lower\n");
    write_settled(bbs_ / "PREMIUM.LOW", "upper\n");
    files.begin_night();
    EXPECT_EQ(read_whole("PREMIUM.LOW", 100), "upper\n");
    // Two other spellings: neither is the one meant.
    EXPECT_EQ(runtime_->open_text_file("Premium.Low", "rt"), nullptr);
    fs::remove(bbs_ / "PREMIUM.LOW");
    EXPECT_EQ(read_whole("PREMIUM.LOW", 100), "lower\n");
    fs::rename(bbs_ / "premium.low", bbs_ / "Premium.Low");
    EXPECT_EQ(read_whole("PREMIUM.LOW", 100), "lower\n");
    EXPECT_EQ(read_whole("Premium.Low", 100), "lower\n");
    fs::remove(bbs_ / "Premium.Low");
    EXPECT_EQ(runtime_->open_text_file("PREMIUM.LOW", "rt"), nullptr);
    files.end_night();
}

TEST_F(TextFilesTest, AFileMadeAfterTheDirectoryWasListedIsSeenOutsideANightAndInTheNextNight) {
    TextFiles& files = runtime_->text_files();
    EXPECT_EQ(runtime_->open_text_file("DAY5.LOW", "rt"), nullptr);
    write_settled(bbs_ / "day5.low", "outside\n");
    EXPECT_EQ(read_whole("DAY5.LOW", 100), "outside\n");
    fs::remove(bbs_ / "day5.low");

    files.begin_night();
    EXPECT_EQ(runtime_->open_text_file("DAY3.LOW", "rt"), nullptr);
    files.end_night();
    write_settled(bbs_ / "Day3.Low", "next night\n");
    files.begin_night();
    EXPECT_EQ(read_whole("DAY3.LOW", 100), "next night\n");
    files.end_night();
}

TEST_F(TextFilesTest, AFileMadeByTheHostsOwnAppendIsInTheNightsListing) {
    TextFiles& files = runtime_->text_files();
    files.begin_night();
    EXPECT_EQ(runtime_->open_text_file("notes.txt", "rt"), nullptr);  // the listing is taken
    append("notes.txt", "one\n");
    EXPECT_EQ(read_whole("NOTES.TXT", 100), "one\n");
    files.end_night();
}

// CR LF as LF, any other byte as it is: text mode worked out on its own.
std::string in_text_mode(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i];
    }
    return text;
}

// A text too long to keep is read through a stream of its own, with the same results as one kept.
TEST_F(TextFilesTest, ATextTooLongToKeepReadsTheSameAsAKeptOne) {
    std::string on_disk;
    while (on_disk.size() <= static_cast<size_t>(KeptTexts::largest_text))
        on_disk += "line\r\nlone\rcr\r\n\r";
    const std::string tail = on_disk.substr(on_disk.size() - 1001);
    const std::string longest_kept = on_disk.substr(0, KeptTexts::largest_text);
    write_settled(bbs_ / "LONG.LOW", on_disk);
    write_settled(bbs_ / "SHORT.LOW", tail);
    write_settled(bbs_ / "LONGEST.LOW", longest_kept);
    for (uint16_t chunk : {uint16_t{1}, uint16_t{7}, uint16_t{65535}}) {
        SCOPED_TRACE("pieces of " + std::to_string(chunk));
        int32_t length = 0;
        EXPECT_EQ(read_whole("LONG.LOW", chunk, &length), in_text_mode(on_disk));
        EXPECT_EQ(length, static_cast<int32_t>(on_disk.size()));
        EXPECT_EQ(read_whole("SHORT.LOW", chunk, &length), in_text_mode(tail));
        EXPECT_EQ(length, static_cast<int32_t>(tail.size()));
        EXPECT_EQ(read_whole("LONGEST.LOW", chunk, &length), in_text_mode(longest_kept));
        EXPECT_EQ(length, KeptTexts::largest_text);
    }
    // Only the longest is read each time; the others are kept.
    EXPECT_EQ(runtime_->text_files().texts_read_from_disk(), 3u + 1u + 1u);
}

// Positions are the file's bytes, wherever the text is read from; a seek before the start is
// refused and leaves the position, one past the end reads nothing.
TEST_F(TextFilesTest, SeeksAndPositionsAreTheSameForKeptAndStreamedTexts) {
    std::string long_text(static_cast<size_t>(KeptTexts::largest_text) + 10, 'x');
    long_text.replace(0, 6, "ab\r\ncd");
    write_settled(bbs_ / "KEPT.LOW", "ab\r\ncd");
    write_settled(bbs_ / "STREAMED.LOW", long_text);
    for (const char* name : {"KEPT.LOW", "STREAMED.LOW"}) {
        SCOPED_TRACE(name);
        for (int open = 0; open < 2; ++open) {
            TextFileHandle file = runtime_->open_text_file(name, "rt");
            ASSERT_NE(file, nullptr);
            char piece[8] = {};
            EXPECT_EQ(runtime_->seek_text_file(file, 2, seek_from_start), 0);
            EXPECT_EQ(runtime_->read_text_file(file, piece, 2), 2);
            EXPECT_EQ(std::string(piece, 2), "\nc");
            EXPECT_EQ(runtime_->text_file_position(file), 5);
            EXPECT_EQ(runtime_->seek_text_file(file, -6, 1), -1);
            EXPECT_EQ(runtime_->text_file_position(file), 5);
            EXPECT_EQ(runtime_->seek_text_file(file, -5, 1), 0);
            EXPECT_EQ(runtime_->text_file_position(file), 0);
            EXPECT_EQ(runtime_->seek_text_file(file, 100, seek_from_end), 0);
            EXPECT_EQ(runtime_->read_text_file(file, piece, 8), 0);
            EXPECT_EQ(runtime_->seek_text_file(file, -1, seek_from_start), -1);
            runtime_->close_text_file(file);
        }
    }
}

// A file closed is done with there and then (its descriptor closed), and the next open starts
// afresh whatever the file closed before it was: kept or streamed, read part way, or appended to.
TEST_F(TextFilesTest, EachOpenStartsAfreshWhateverTheFileClosedBeforeIt) {
    write_settled(bbs_ / "KEPT.LOW", "ab\r\ncd");
    write_settled(bbs_ / "STREAMED.LOW",
                  std::string(static_cast<size_t>(KeptTexts::largest_text) + 10, 'x'));
    write_settled(bbs_ / "OTHER.LOW", "other\r\n");
    struct Before {
        const char* name;
        const char* mode;
        int32_t seek_to;     // from the start; -1: to the end
        const char* writes;  // for "at"
    };
    const Before cases[] = {
        {"KEPT.LOW", "rt", 3, nullptr},
        {"KEPT.LOW", "rt", -1, nullptr},
        {"STREAMED.LOW", "rt", 3, nullptr},
        {"NOTES.TXT", "at", 0, "a line\n"},
    };
    for (const Before& before : cases) {
        SCOPED_TRACE(std::string(before.name) + " " + before.mode);
        TextFileHandle file = runtime_->open_text_file(before.name, before.mode);
        ASSERT_NE(file, nullptr);
        if (before.writes != nullptr)
            EXPECT_EQ(runtime_->write_text_file(file, before.writes), 0);
        else if (before.seek_to < 0)
            EXPECT_EQ(runtime_->seek_text_file(file, 0, seek_from_end), 0);
        else
            EXPECT_EQ(runtime_->seek_text_file(file, before.seek_to, seek_from_start), 0);
        runtime_->close_text_file(file);
        EXPECT_EQ(descriptors_on(bbs_ / before.name), 0);

        TextFileHandle other = runtime_->open_text_file("OTHER.LOW", "rt");
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(runtime_->text_file_position(other), 0);
        char piece[16] = {};
        EXPECT_EQ(runtime_->read_text_file(other, piece, sizeof piece), 6);
        EXPECT_EQ(std::string(piece, 6), "other\n");
        EXPECT_THROW(runtime_->write_text_file(other, "x"), HostError);
        runtime_->close_text_file(other);
    }
    EXPECT_EQ(read_text(bbs_ / "NOTES.TXT"), "a line\n");
}

// The delivery log in a night: the module opens, writes and closes it per letter; the host keeps
// the file open between letters, and every line is in the file as soon as it is written.
TEST_F(TextFilesTest, InANightTheLogStaysOpenAcrossClosesAndEachLineIsOnDiskAtOnce) {
    TextFiles& files = runtime_->text_files();
    const fs::path log = bbs_ / "ZANTOK.LOG";
    files.begin_night();
    std::string expected;
    for (const char* line : {"first\n", "second\n", "third\n"}) {
        TextFileHandle file = runtime_->open_text_file("ZANTOK.LOG", "at");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(runtime_->write_text_file(file, line), 0);
        expected += line;
        EXPECT_EQ(read_text(log), expected);
        runtime_->close_text_file(file);
        EXPECT_EQ(files.kept_append_count(), 1u);
        EXPECT_EQ(descriptors_on(log), 1);
    }
    files.end_night();
    EXPECT_EQ(files.kept_append_count(), 0u);
    EXPECT_EQ(descriptors_on(log), 0);
    EXPECT_EQ(read_text(log), expected);

    // Outside a night a close closes.
    append("ZANTOK.LOG", "fourth\n");
    EXPECT_EQ(descriptors_on(log), 0);
    EXPECT_EQ(read_text(log), expected + "fourth\n");
}

// What becomes of the name during the night counts at the next open, as it would for a file
// opened afresh: a log moved away is made again, and a directory in its place cannot be opened.
TEST_F(TextFilesTest, AKeptLogServesOnlyWhileItsNameStillDenotesIt) {
    TextFiles& files = runtime_->text_files();
    files.begin_night();
    append("ZANTOK.LOG", "before the move\n");
    fs::rename(bbs_ / "ZANTOK.LOG", bbs_ / "ZANTOK.LOG.1");
    append("ZANTOK.LOG", "after the move\n");
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG.1"), "before the move\n");
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), "after the move\n");
    // Rotated: moved away and an empty log made in its place.
    fs::rename(bbs_ / "ZANTOK.LOG", bbs_ / "ZANTOK.LOG.2");
    write_text(bbs_ / "ZANTOK.LOG", "");
    append("ZANTOK.LOG", "after the rotation\n");
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG.2"), "after the move\n");
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), "after the rotation\n");

    fs::remove(bbs_ / "ZANTOK.LOG");
    fs::create_directory(bbs_ / "ZANTOK.LOG");
    EXPECT_EQ(runtime_->open_text_file("ZANTOK.LOG", "at"), nullptr);
    fs::remove(bbs_ / "ZANTOK.LOG");
    append("zantok.log", "another spelling\n");
    append("ZANTOK.LOG", "through the spelling kept\n");
    EXPECT_EQ(read_text(bbs_ / "zantok.log"), "another spelling\nthrough the spelling kept\n");
    EXPECT_FALSE(fs::exists(bbs_ / "ZANTOK.LOG"));
    files.end_night();
    EXPECT_EQ(descriptors_on(bbs_ / "zantok.log"), 0);
    EXPECT_EQ(descriptors_on(bbs_ / "ZANTOK.LOG.1"), 0);
    EXPECT_EQ(descriptors_on(bbs_ / "ZANTOK.LOG.2"), 0);
}

// A write the file system refuses (here: past the process's file-size limit, as a full disk
// would) says so, and the next line, once there is room, lands after the lines before it.
TEST_F(TextFilesTest, AFailedAppendSaysSoAndTheNextOneLandsAfterTheLinesBefore) {
    TextFiles& files = runtime_->text_files();
    files.begin_night();
    append("ZANTOK.LOG", "first\n");
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*previous)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit full = before;
    full.rlim_cur = 6;  // what the file holds now
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    TextFileHandle file = runtime_->open_text_file("ZANTOK.LOG", "at");
    ASSERT_NE(file, nullptr);
    const int16_t refused = runtime_->write_text_file(file, "second\n");
    runtime_->close_text_file(file);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(refused, -1);
    append("ZANTOK.LOG", "third\n");
    files.end_night();
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), "first\nthird\n");
}

// In a preview an append succeeds where a real one would, and nothing reaches the directory.
TEST_F(TextFilesTest, APreviewHoldsAppendsBackAndFailsWhereARealAppendWould) {
    RuntimeOptions options;
    options.directory = bbs_;
    options.preview = true;
    runtime_ = std::make_unique<Runtime>(options);
    write_text(bbs_ / "zantok.log", "old line\n");
    fs::create_directory(bbs_ / "AUDIT.DIR");
    const auto before = testing::directory_snapshot(bbs_);
    for (bool night : {false, true}) {
        if (night)
            runtime_->text_files().begin_night();
        TextFileHandle log = runtime_->open_text_file("ZANTOK.LOG", "at");
        TextFileHandle fresh = runtime_->open_text_file("NEW.LOG", "at");
        ASSERT_NE(log, nullptr);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(runtime_->write_text_file(log, "new line\n"), 0);
        EXPECT_EQ(runtime_->write_text_file(fresh, "new line\n"), 0);
        EXPECT_EQ(runtime_->text_file_position(log), 18);
        EXPECT_EQ(runtime_->text_file_position(fresh), 9);
        runtime_->close_text_file(log);
        runtime_->close_text_file(fresh);
        EXPECT_EQ(runtime_->open_text_file("AUDIT.DIR", "at"), nullptr);
        EXPECT_EQ(runtime_->open_text_file("NEW.LOG", "rt"), nullptr);
        EXPECT_EQ(read_whole("ZANTOK.LOG", 100), "old line\n");
        if (night)
            runtime_->text_files().end_night();
    }
    EXPECT_EQ(testing::directory_snapshot(bbs_), before);
}

// A night over classes whose names hold dots: each user's letter opens with the class's file.
TEST(DottedClassLetterTest, AUserOfClassVIPGetsTheTextOfVIPLow) {
    TempDir bbs;
    write_text(bbs.path() / "V.I.P..LOW", "Dear very important person,\r\n");
    write_text(bbs.path() / "SILVER..LOW", "Dear silver member,\r\n");
    testing::ModuleHarness harness(bbs.path());
    Runtime& runtime = harness.runtime();
    for (const char* name : {"V.I.P.", "SILVER.PLUS"}) {
        testing::put_class(runtime, {.name = name, .class_days = 30});
    }
    testing::put_account(
        runtime, {.user_id = "VERA", .class_name = "V.I.P.", .days_left = 3, .credits = 5000});
    testing::put_account(
        runtime,
        {.user_id = "SILAS", .class_name = "SILVER.PLUS", .days_left = 3, .credits = 5000});
    harness.start();
    const NightReport night = run_night(runtime);
    harness.shutdown();

    std::map<std::string, std::string> bodies;
    for (const StoredLetter& letter : night.letters) bodies[letter.addressee] = letter.body;
    EXPECT_EQ(bodies, (std::map<std::string, std::string>{
                          {"SILAS", "\nDear silver member,\nDAYS18\nCLOSING20\n"},
                          {"VERA", "\nDear very important person,\nDAYS18\nCLOSING20\n"},
                      }));
}

}  // namespace
}  // namespace zantok
