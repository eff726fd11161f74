// The directory watch's drains: every change made before a drain is told by it, whichever thread
// or process made it and whichever drains; and a night's watch leaves its lock waits whole.
#include "runtime/directory_watch.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "runtime/text_files.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/forked_check.h"
#include "tests/support/kernel_offers.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::in_child;
using testing::TempDir;
using testing::write_text;

// The names a drain tells of, in order.
std::vector<std::string> drained(DirectoryWatch& watch) {
    std::vector<std::string> names;
    watch.drain([&](const DirectoryChange& change) { names.push_back(change.name); });
    return names;
}

// Whether a name is among those a drain tells of.
bool told(DirectoryWatch& watch, const std::string& name) {
    for (const std::string& told_name : drained(watch))
        if (told_name == name)
            return true;
    return false;
}

// A change as a drain tells it.
struct Told {
    DirectoryChange::Kind kind;
    std::string name;
    bool operator==(const Told& other) const { return kind == other.kind && name == other.name; }
};
void PrintTo(const Told& told, std::ostream* out) {
    *out << static_cast<int>(told.kind) << " " << told.name;
}

class DirectoryWatchTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name) const { return dir_.path() / name; }
    TempDir dir_;
};

// Each drain asks the notice, or reads the queue: the two tell the same.
class DrainTest : public DirectoryWatchTest,
                  public ::testing::WithParamInterface<DirectoryWatch::Asking> {
  protected:
    std::unique_ptr<DirectoryWatch> start() const {
        std::unique_ptr<DirectoryWatch> watch = DirectoryWatch::start(dir_.path(), GetParam());
        if (watch != nullptr && GetParam() == DirectoryWatch::Asking::by_notice) {
            EXPECT_EQ(watch->has_notice(), testing::kernel_offers_io_uring())
                << "a notice where io_uring is";
        }
        return watch;
    }
};

INSTANTIATE_TEST_SUITE_P(EachWay, DrainTest,
                         ::testing::Values(DirectoryWatch::Asking::by_notice,
                                           DirectoryWatch::Asking::by_reading),
                         [](const auto& info) {
                             return info.param == DirectoryWatch::Asking::by_notice ? "ByNotice"
                                                                                    : "ByReading";
                         });

// A change made anywhere before the drain: by the thread that started the watch, by another
// thread, by another process; and a drain made elsewhere: by another thread, by a watch whose
// thread has ended, in a forked child.
TEST_P(DrainTest, EveryChangeMadeBeforeADrainIsTold) {
    struct Case {
        const char* what;
        std::function<bool(DirectoryWatch&, const fs::path&)> change_then_drain;
    };
    auto write_here = [](DirectoryWatch& watch, const fs::path& changed) {
        write_text(changed, "x");
        return told(watch, changed.filename().string());
    };
    const std::vector<Case> cases = {
        {"the watching thread", write_here},
        {"another thread",
         [](DirectoryWatch& watch, const fs::path& changed) {
             std::thread([&] { write_text(changed, "x"); }).join();
             return told(watch, changed.filename().string());
         }},
        {"another process",
         [](DirectoryWatch& watch, const fs::path& changed) {
             EXPECT_EQ(in_child([&] {
                           write_text(changed, "x");
                           return true;
                       }),
                       0);
             return told(watch, changed.filename().string());
         }},
        {"a drain in another thread",
         [&](DirectoryWatch& watch, const fs::path& changed) {
             bool seen = false;
             std::thread([&] { seen = write_here(watch, changed); }).join();
             return seen;
         }},
        {"a drain in a forked child",
         [&](DirectoryWatch& watch, const fs::path& changed) {
             return in_child([&] { return write_here(watch, changed); }) == 0;
         }},
    };
    // Written over in place each time: a change of its bytes, told while they are watched.
    write_text(file("PREMIUM.LOW"), "-");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DirectoryWatch> watch = start();
        ASSERT_NE(watch, nullptr);
        ASSERT_TRUE(watch->watch_content("PREMIUM.LOW"));
        drained(*watch);
        EXPECT_TRUE(c.change_then_drain(*watch, file("PREMIUM.LOW")));
    }

    // Started by a thread that has ended: its signals reach no one.
    std::unique_ptr<DirectoryWatch> orphan;
    std::thread([&] { orphan = start(); }).join();
    ASSERT_NE(orphan, nullptr);
    drained(*orphan);
    EXPECT_TRUE(write_here(*orphan, file("DAY3.LOW"))) << "a watch started by an ended thread";
}

// What each change is told as: the directory's names and attributes always, a file's bytes only
// while its content is watched (the host's own writes to its log and keyed files, unwatched,
// queue nothing), and a name's content watch ends once the name may denote another file.
TEST_P(DrainTest, NamesAreToldAlwaysAndBytesOnlyOfTheFilesWatched) {
    using Kind = DirectoryChange::Kind;
    auto told_changes = [](DirectoryWatch& watch) {
        std::vector<Told> changes;
        watch.drain([&](const DirectoryChange& change) {
            // A write by a descriptor closed at once is told twice (written, then closed).
            if (changes.empty() || !(changes.back() == Told{change.kind, change.name}))
                changes.push_back({change.kind, change.name});
        });
        return changes;
    };
    write_text(file("ZANTOK.LOG"), "log\n");
    write_text(file("PREMIUM.LOW"), "aaaa\n");
    std::unique_ptr<DirectoryWatch> watch = start();
    ASSERT_NE(watch, nullptr);

    struct Step {
        const char* what;
        std::function<void()> make;
        std::vector<Told> told;
    };
    const std::vector<Step> steps = {
        {"bytes of a file no one reads", [&] { write_text(file("ZANTOK.LOG"), "more\n"); }, {}},
        {"bytes of a file read, before its content is watched",
         [&] { write_text(file("PREMIUM.LOW"), "bbbb\n"); },
         {}},
        {"its content watched, then written",
         [&] {
             ASSERT_TRUE(watch->watch_content("PREMIUM.LOW"));
             ASSERT_TRUE(watch->watches_content("PREMIUM.LOW"));
             write_text(file("PREMIUM.LOW"), "cccc\n");
         },
         {{Kind::content, "PREMIUM.LOW"}}},
        {"its permissions changed",
         [&] { fs::permissions(file("PREMIUM.LOW"), fs::perms::owner_read); },
         {{Kind::attributes, "PREMIUM.LOW"}}},
        {"another file renamed over it",
         [&] {
             write_text(file("NEW"), "dddd\n");
             fs::rename(file("NEW"), file("PREMIUM.LOW"));
         },
         {{Kind::added, "NEW"}, {Kind::removed, "NEW"}, {Kind::added, "PREMIUM.LOW"}}},
        {"the new file written: no watch of its content yet",
         [&] {
             EXPECT_FALSE(watch->watches_content("PREMIUM.LOW"));
             write_text(file("PREMIUM.LOW"), "eeee\n");
         },
         {}},
        {"a second name of a file watched under the first",
         [&] {
             ASSERT_TRUE(watch->watch_content("PREMIUM.LOW"));
             fs::create_hard_link(file("PREMIUM.LOW"), file("SECOND.LOW"));
             EXPECT_FALSE(watch->watch_content("SECOND.LOW"));
         },
         {{Kind::attributes, "PREMIUM.LOW"}, {Kind::added, "SECOND.LOW"}}},
        {"the watched file removed",
         [&] {
             fs::remove(file("SECOND.LOW"));
             fs::remove(file("PREMIUM.LOW"));
         },
         {{Kind::attributes, "PREMIUM.LOW"},
          {Kind::removed, "SECOND.LOW"},
          {Kind::attributes, "PREMIUM.LOW"},
          {Kind::content, "PREMIUM.LOW"},
          {Kind::removed, "PREMIUM.LOW"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.make();
        EXPECT_EQ(told_changes(*watch), step.told);
    }
    EXPECT_FALSE(watch->watches_content("PREMIUM.LOW"));
    EXPECT_FALSE(watch->watch_content("PREMIUM.LOW")) << "no such entry";
}

// A night that waits for a lock while another program changes files of the directory waits as
// long as it may: nothing the watch does cuts the wait short (a signal at each change would wake
// SQLite's sleeps early, and the night would fail "locked" within milliseconds).
TEST_F(DirectoryWatchTest, ANightWaitingForALockWaitsItsTimeWhileTheDirectoryChanges) {
    RuntimeOptions options;
    options.directory = dir_.path();
    Runtime runtime(options);
    testing::put_account(runtime, {.user_id = "ALICE", .class_name = "GOLD"});
    runtime.store().commit();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        sqlite3* db = nullptr;
        bool held = sqlite3_open(file("accounts.dat").c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        const char told = held ? 'y' : 'n';
        (void)!::write(ready[1], &told, 1);
        // A second and a half of changes beside the held lock, one every 2 ms.
        for (int i = 0; held && i < 750; ++i) {
            write_text(file("SCRATCH" + std::to_string(i % 8)), std::to_string(i));
            ::usleep(2000);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ::_exit(held ? 0 : 1);
    }
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(told, 'y');

    runtime.store().begin_night();
    runtime.text_files().begin_night();
    std::string failure;
    try {
        testing::put_account(runtime, {.user_id = "BORIS", .class_name = "GOLD"});
        runtime.store().end_night(true);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    runtime.text_files().end_night();
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(testing::stored_account(runtime, "BORIS").has_value());
}

}  // namespace
}  // namespace zantok
