// The directory watch's drains: every change made before a drain is told by it, whichever thread
// or process made it, and whichever thread or process drains, whether the kernel signals the
// watch's events or the queue is read at every drain.
#include "runtime/directory_watch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bbs_fixture.h"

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

// Where the process leaves the signal to the watch, the kernel signals its events, and a drain
// with nothing new tells nothing.
TEST_F(DirectoryWatchTest, EachEventIsSignalledAndADrainWithoutOneTellsNothing) {
    std::unique_ptr<DirectoryWatch> watch = DirectoryWatch::start(dir_.path());
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->signalled());
    EXPECT_TRUE(drained(*watch).empty());
    write_text(file("DAY1.LOW"), "a");
    EXPECT_TRUE(told(*watch, "DAY1.LOW"));
    EXPECT_TRUE(drained(*watch).empty());
    write_text(file("DAY1.LOW"), "b");
    EXPECT_TRUE(told(*watch, "DAY1.LOW"));

    // Its signals stopped (the host writes a file of the directory line by line), every drain
    // reads the queue.
    watch->read_at_every_drain();
    EXPECT_FALSE(watch->signalled());
    write_text(file("DAY1.LOW"), "c");
    EXPECT_TRUE(told(*watch, "DAY1.LOW"));
    EXPECT_EQ(in_child([&] {
                  write_text(file("DAY3.LOW"), "c");
                  return true;
              }),
              0);
    EXPECT_TRUE(told(*watch, "DAY3.LOW"));
}

// A change made anywhere before the drain: by the watching thread, by another thread, by another
// process; and a drain made elsewhere: by a thread other than the one the kernel signals, by one
// signalled no more (it has ended), in a forked child (the kernel signals the parent).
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

// A thread that blocks the signal, or a process that handles it otherwise, gets a watch that
// reads its queue at every drain, and misses nothing.
TEST_F(DirectoryWatchTest, WithoutItsSignalTheWatchReadsAtEveryDrain) {
    sigset_t every_signal;
    sigfillset(&every_signal);
    sigset_t before;
    std::unique_ptr<DirectoryWatch> watch;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &every_signal, &before), 0);
    watch = DirectoryWatch::start(dir_.path());
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(watch->signalled());
    drained(*watch);
    write_text(file("DAY1.LOW"), "a");
    EXPECT_TRUE(told(*watch, "DAY1.LOW"));

    // SIGIO taken by the program for a purpose of its own.
    struct sigaction own {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGIO, &own, &previous), 0);
    std::unique_ptr<DirectoryWatch> beside = DirectoryWatch::start(dir_.path());
    ASSERT_EQ(::sigaction(SIGIO, &previous, nullptr), 0);
    ASSERT_NE(beside, nullptr);
    EXPECT_FALSE(beside->signalled());
    drained(*beside);
    write_text(file("DAY1.LOW"), "b");
    EXPECT_TRUE(told(*beside, "DAY1.LOW"));
}

}  // namespace
}  // namespace zantok
