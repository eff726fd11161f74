// The host's text files: confined to the working directory, text-mode reads, appends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sysop/night_report.h"
#include "runtime/runtime.h"
#include "runtime/text_files.h"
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
