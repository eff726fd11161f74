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
#include <string>
#include <thread>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "runtime/text_files.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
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

// Runs in a child process and waits for it: its exit status, 0 when body returned true.
int in_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DirectoryWatchTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& name) const { return dir_.path() / name; }
    TempDir dir_;
};

// A change made anywhere before the drain: by the thread that started the watch, by another
// thread, by another process; and a drain made elsewhere: by another thread, by a watch whose
// thread has ended, in a forked child.
TEST_F(DirectoryWatchTest, EveryChangeMadeBeforeADrainIsTold) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DirectoryWatch> watch = DirectoryWatch::start(dir_.path());
        ASSERT_NE(watch, nullptr);
        drained(*watch);
        EXPECT_TRUE(c.change_then_drain(*watch, file("PREMIUM.LOW")));
    }

    // Started by a thread that has ended: its signals reach no one.
    std::unique_ptr<DirectoryWatch> orphan;
    std::thread([&] { orphan = DirectoryWatch::start(dir_.path()); }).join();
    ASSERT_NE(orphan, nullptr);
    drained(*orphan);
    EXPECT_TRUE(write_here(*orphan, file("DAY3.LOW"))) << "a watch started by an ended thread";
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
