// The night's watch on the working directory: every change it tells of reaches the next open, and
// a night without a watch sees the files as a night did before there was one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/text_files.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/forked_check.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A file as the sysop left it long ago, so that its stamp alone may vouch for a kept text.
void write_settled(const fs::path& file, const std::string& text) {
    write_text(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Every descriptor the process may have taken, for as long as it lives: no watch can be had.
class DescriptorsExhausted {
  public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        struct rlimit low = before_;
        low.rlim_cur = 256;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(0)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &before_);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  private:
    struct rlimit before_ {};
    std::vector<int> taken_;
};

enum class Watch { watched, without };

class WatchedTextFilesTest : public ::testing::TestWithParam<Watch> {
  protected:
    void SetUp() override {
        bbs_ = outer_.path() / "bbs";
        fs::create_directory(bbs_);
        RuntimeOptions options;
        options.directory = bbs_;
        runtime_ = std::make_unique<Runtime>(options);
    }

    TextFiles& files() { return runtime_->text_files(); }

    void begin_night() {
        if (GetParam() == Watch::without) {
            DescriptorsExhausted exhausted;
            files().begin_night();
        } else {
            files().begin_night();
        }
        ASSERT_EQ(files().watching(), GetParam() == Watch::watched);
    }

    // The text the module reads, or nothing when the file cannot be opened.
    std::optional<std::string> read(const char* name) {
        TextFileHandle file = runtime_->open_text_file(name, "rt");
        if (file == nullptr)
            return std::nullopt;
        std::string text;
        char piece[256];
        for (int32_t got; (got = runtime_->read_text_file(file, piece, sizeof piece)) > 0;)
            text.append(piece, static_cast<size_t>(got));
        runtime_->close_text_file(file);
        return text;
    }

    bool append(const char* name, const char* text) {
        TextFileHandle file = runtime_->open_text_file(name, "at");
        if (file == nullptr)
            return false;
        const bool wrote = runtime_->write_text_file(file, text) == 0;
        runtime_->close_text_file(file);
        return wrote;
    }

    TempDir outer_;
    fs::path bbs_;
    std::unique_ptr<Runtime> runtime_;
};

INSTANTIATE_TEST_SUITE_P(EachWay, WatchedTextFilesTest,
                         ::testing::Values(Watch::watched, Watch::without), [](const auto& info) {
                             return info.param == Watch::watched ? "Watched" : "WithoutAWatch";
                         });

// Bytes written in place through a descriptor left open: the one event is a modification.
void write_in_place(const fs::path& file, const char* bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes, std::strlen(bytes), 0), static_cast<ssize_t>(std::strlen(bytes)));
    // Left open past the next read, so that no close tells of the write.
    static std::vector<int> left_open;
    left_open.push_back(fd);
}

// Bytes written through a shared map: the kernel tells nothing until the file is closed.
void write_through_a_map(const fs::path& file, const char* bytes) {
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, std::strlen(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::memcpy(map, bytes, std::strlen(bytes));
    ::munmap(map, std::strlen(bytes));
    ::close(fd);
}

struct LetterChange {
    const char* what;
    std::function<void(const fs::path& bbs)> make;
    std::optional<std::string> seen;  // after the change; nothing: cannot be opened
};

// PREMIUM.LOW holds "aaaa" and has been read (and kept) in the night; then each change.
TEST_P(WatchedTextFilesTest, EachChangeOfALetterFileReachesTheNextOpen) {
    const LetterChange changes[] = {
        {"written in place",
         [](const fs::path& bbs) { write_in_place(bbs / "PREMIUM.LOW", "bbbb"); }, "bbbb\n"},
        {"written through a map and closed",
         [](const fs::path& bbs) { write_through_a_map(bbs / "PREMIUM.LOW", "cccc"); }, "cccc\n"},
        {"another file of the same size and time renamed over it",
         [](const fs::path& bbs) {
             write_text(bbs / "new", "dddd\r\n");
             fs::last_write_time(bbs / "new", fs::last_write_time(bbs / "PREMIUM.LOW"));
             fs::rename(bbs / "new", bbs / "PREMIUM.LOW");
         },
         "dddd\n"},
        {"removed", [](const fs::path& bbs) { fs::remove(bbs / "PREMIUM.LOW"); }, std::nullopt},
        {"renamed away",
         [](const fs::path& bbs) { fs::rename(bbs / "PREMIUM.LOW", bbs / "PREMIUM.OLD"); },
         std::nullopt},
    };
    for (const LetterChange& change : changes) {
        SCOPED_TRACE(change.what);
        fs::remove(bbs_ / "PREMIUM.OLD");
        write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
        begin_night();
        ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
        ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
        change.make(bbs_);
        EXPECT_EQ(read("PREMIUM.LOW"), change.seen);
        files().end_night();
    }
}

// A text kept from the night before serves the next night from memory, and the next night hears
// of its writes all the same: the file is watched from its first open of the night.
TEST_P(WatchedTextFilesTest, ATextKeptFromTheNightBeforeIsWatchedInTheNext) {
    write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
    begin_night();
    ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
    files().end_night();
    begin_night();
    ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
    EXPECT_EQ(files().texts_read_from_disk(), 1u);
    write_in_place(bbs_ / "PREMIUM.LOW", "bbbb");
    EXPECT_EQ(read("PREMIUM.LOW"), "bbbb\n");
    files().end_night();
}

// A second link made once the file was kept is no case the watch can vouch for: a file is kept
// by the watch only while it has one link, and by its stamp otherwise.
TEST_P(WatchedTextFilesTest, AFileWithTwoLinksIsLookedAtAtEveryOpen) {
    write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
    fs::create_hard_link(bbs_ / "PREMIUM.LOW", outer_.path() / "elsewhere");
    begin_night();
    ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
    ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
    write_in_place(outer_.path() / "elsewhere", "bbbb");
    EXPECT_EQ(read("PREMIUM.LOW"), "bbbb\n");
    files().end_night();
}

// Names made by hand during the night: a watched night sees them at the next open; a night
// without a watch goes by its listing until the next night.
TEST_P(WatchedTextFilesTest, ANameMadeDuringTheNightCountsAtTheNextOpenWhenWatched) {
    const bool watched = GetParam() == Watch::watched;
    write_settled(bbs_ / "premium.low", "lower\r\n");
    begin_night();
    ASSERT_EQ(read("DAY3.LOW"), std::nullopt);
    ASSERT_EQ(read("PREMIUM.LOW"), "lower\n");
    write_text(bbs_ / "Day3.Low", "three\r\n");
    EXPECT_EQ(read("DAY3.LOW"), watched ? std::optional<std::string>("three\n") : std::nullopt);
    // A second other spelling: neither is the one meant any more.
    write_text(bbs_ / "Premium.Low", "mixed\r\n");
    EXPECT_EQ(read("PREMIUM.LOW"), watched ? std::nullopt : std::optional<std::string>("lower\n"));
    files().end_night();
    begin_night();
    EXPECT_EQ(read("DAY3.LOW"), "three\n");
    EXPECT_EQ(read("PREMIUM.LOW"), std::nullopt);
    files().end_night();
}

// The delivery log kept open across the module's closes: each change of its name is heard
// before the next line, which goes where a file opened afresh would take it.
TEST_P(WatchedTextFilesTest, TheKeptLogFollowsItsName) {
    struct LogChange {
        const char* what;
        std::function<void(const fs::path& bbs)> make;
        const char* moved_to;  // where the line before the change is found; null: gone
    };
    const LogChange changes[] = {
        {"moved away",
         [](const fs::path& bbs) { fs::rename(bbs / "ZANTOK.LOG", bbs / "ZANTOK.LOG.1"); },
         "ZANTOK.LOG.1"},
        {"rotated",
         [](const fs::path& bbs) {
             fs::rename(bbs / "ZANTOK.LOG", bbs / "ZANTOK.LOG.1");
             write_text(bbs / "ZANTOK.LOG", "");
         },
         "ZANTOK.LOG.1"},
        {"removed", [](const fs::path& bbs) { fs::remove(bbs / "ZANTOK.LOG"); }, nullptr},
        {"another file renamed over it",
         [](const fs::path& bbs) {
             write_text(bbs / "fresh", "");
             fs::rename(bbs / "fresh", bbs / "ZANTOK.LOG");
         },
         nullptr},
    };
    for (const LogChange& change : changes) {
        SCOPED_TRACE(change.what);
        fs::remove(bbs_ / "ZANTOK.LOG");
        fs::remove(bbs_ / "ZANTOK.LOG.1");
        begin_night();
        ASSERT_TRUE(append("ZANTOK.LOG", "before\n"));
        ASSERT_EQ(files().kept_append_count(), 1u);
        change.make(bbs_);
        ASSERT_TRUE(append("ZANTOK.LOG", "after\n"));
        files().end_night();
        EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), "after\n");
        if (change.moved_to != nullptr) {
            EXPECT_EQ(read_text(bbs_ / change.moved_to), "before\n");
        }
    }
}

// The host's own lines to the log are writes to a file it reads nothing of: they leave the log
// kept open, and a text kept of another file untouched.
TEST_P(WatchedTextFilesTest, TheHostsOwnLinesKeepTheLogOpenAndTheLettersKept) {
    write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
    begin_night();
    ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
    const uint64_t reads = files().texts_read_from_disk();
    for (int letter = 0; letter < 5; ++letter) {
        ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
        ASSERT_TRUE(append("ZANTOK.LOG", "a line\n"));
        EXPECT_EQ(files().kept_append_count(), 1u);
    }
    EXPECT_EQ(files().texts_read_from_disk(), reads);
    files().end_night();
    std::string lines;
    for (int letter = 0; letter < 5; ++letter) lines += "a line\n";
    EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), lines);
}

// The directory itself moved away, or removed and made again: the names reach what is there now.
TEST_P(WatchedTextFilesTest, TheDirectoryMovedOrMadeAgainIsSeenForWhatItHoldsNow) {
    for (bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved" : "removed and made again");
        fs::remove_all(outer_.path() / "old");
        write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
        begin_night();
        ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
        ASSERT_TRUE(append("ZANTOK.LOG", "before\n"));
        if (moved) {
            fs::rename(bbs_, outer_.path() / "old");
        } else {
            fs::remove_all(bbs_);
        }
        fs::create_directory(bbs_);
        write_settled(bbs_ / "PREMIUM.LOW", "bbbb\r\n");
        EXPECT_EQ(read("PREMIUM.LOW"), "bbbb\n");
        ASSERT_TRUE(append("ZANTOK.LOG", "after\n"));
        EXPECT_FALSE(files().watching());
        files().end_night();
        EXPECT_EQ(read_text(bbs_ / "ZANTOK.LOG"), "after\n");
        if (moved) {
            EXPECT_EQ(read_text(outer_.path() / "old" / "ZANTOK.LOG"), "before\n");
        }
    }
}

// More events than the kernel queues: the change that came after the queue was full is lost
// with the rest, and the lost events themselves make the host look again.
TEST_P(WatchedTextFilesTest, EventsLostToAFullQueueDropEverythingKept) {
    write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
    write_text(bbs_ / "one", "");
    write_text(bbs_ / "two", "");
    begin_night();
    ASSERT_EQ(read("PREMIUM.LOW"), "aaaa\n");
    long queued = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    const int one = ::open((bbs_ / "one").c_str(), O_WRONLY);
    const int two = ::open((bbs_ / "two").c_str(), O_WRONLY);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    // Events of two files by turns, which the kernel cannot fold into one.
    for (long i = 0; i <= queued; ++i) ASSERT_EQ(::pwrite(i % 2 == 0 ? one : two, "x", 1, 0), 1);
    ::close(one);
    ::close(two);
    write_in_place(bbs_ / "PREMIUM.LOW", "bbbb");
    EXPECT_EQ(read("PREMIUM.LOW"), "bbbb\n");
    files().end_night();
}

// A text the watch vouched for, read just after it was written, serves the whole night from
// memory; once the watch has ended only a settled stamp may vouch for a text.
TEST_P(WatchedTextFilesTest, AFreshTextIsKeptOnlyWhileTheWatchVouchesForIt) {
    const bool watched = GetParam() == Watch::watched;
    write_text(bbs_ / "DAY5.LOW", "five\r\n");
    begin_night();
    for (int open = 0; open < 3; ++open) ASSERT_EQ(read("DAY5.LOW"), "five\n");
    EXPECT_EQ(files().texts_read_from_disk(), watched ? 1u : 3u);
    files().end_night();
    ASSERT_EQ(read("DAY5.LOW"), "five\n");
    EXPECT_EQ(files().texts_read_from_disk(), watched ? 2u : 4u);
}

// Permissions taken away during the night, as a user whom they bind (root reads anything): the
// next open is refused, for the letter kept and for the log kept open alike. Each case runs in a
// child process that gives up root for good and takes the permissions away itself; they are
// given back between cases.
TEST_P(WatchedTextFilesTest, PermissionsTakenAwayRefuseTheNextOpen) {
    fs::permissions(outer_.path(), fs::perms::all);
    fs::permissions(bbs_, fs::perms::all);
    const Watch watch = GetParam();
    // What a night of the child's finds: its watch, the first opens of the letter and the log
    // (twice each, so that the second may come from what the first kept), then the opens once
    // the permissions are gone.
    struct Found {
        bool watching = false;
        bool first_opens = false;
        bool letter_after = true;
        bool log_after = true;
    };
    const auto night_in_child = [&](const std::function<bool(const Found&)>& holds) {
        return testing::in_child([&] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return false;
            RuntimeOptions options;
            options.directory = bbs_;
            Runtime runtime(options);
            TextFiles& files = runtime.text_files();
            write_settled(bbs_ / "PREMIUM.LOW", "aaaa\r\n");
            if (watch == Watch::without) {
                DescriptorsExhausted exhausted;
                files.begin_night();
            } else {
                files.begin_night();
            }
            const auto opens = [&](const char* name, const char* mode) {
                TextFileHandle file = runtime.open_text_file(name, mode);
                if (file == nullptr)
                    return false;
                runtime.close_text_file(file);
                return true;
            };
            Found found;
            found.watching = files.watching();
            found.first_opens = opens("PREMIUM.LOW", "rt") && opens("PREMIUM.LOW", "rt") &&
                                opens("ZANTOK.LOG", "at") && opens("ZANTOK.LOG", "at");
            fs::permissions(bbs_ / "PREMIUM.LOW", fs::perms::none);
            fs::permissions(bbs_ / "ZANTOK.LOG", fs::perms::owner_read);
            found.letter_after = opens("PREMIUM.LOW", "rt");
            found.log_after = opens("ZANTOK.LOG", "at");
            files.end_night();
            return holds(found);
        });
    };
    struct Case {
        const char* what;
        std::function<bool(const Found&)> holds;
    };
    const Case cases[] = {
        {"the watch is as asked",
         [&](const Found& found) { return found.watching == (watch == Watch::watched); }},
        {"the letter and the log open while they may",
         [](const Found& found) { return found.first_opens; }},
        {"the letter kept is refused", [](const Found& found) { return !found.letter_after; }},
        {"the log kept open is refused", [](const Found& found) { return !found.log_after; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(night_in_child(c.holds), 0);
        for (const char* name : {"PREMIUM.LOW", "ZANTOK.LOG"})
            if (fs::exists(bbs_ / name))
                fs::permissions(bbs_ / name, fs::perms::owner_read | fs::perms::owner_write);
    }
}

}  // namespace
}  // namespace zantok
