// The host's record of a process: written and read back, and whether it still runs, even when its
// id has been given to another process since.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "runtime/host_process.h"

namespace zantok {
namespace {

TEST(HostProcess, ThisProcessIsRunningAndReadsBackAsItself) {
    const HostProcess self = HostProcess::self();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_FALSE(self.boot.empty());
    EXPECT_NE(self.started, 0u);
    EXPECT_FALSE(self.space.empty());
    EXPECT_TRUE(self.running());
    EXPECT_EQ(HostProcess::parse(self.text()), self);
    EXPECT_EQ(self.text().find_first_of(" /\t\n"), std::string::npos) << "it stands in a file name";
}

// A process that has ended is no longer running; nor is one whose id another process has now
// (another start time), nor one of another boot.
TEST(HostProcess, AProcessThatEndedOrIsAnotherIsNotRunning) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    HostProcess ended = HostProcess::self();
    ended.pid = child;
    EXPECT_FALSE(ended.running());

    HostProcess id_given_again = HostProcess::self();
    id_given_again.started += 1;
    EXPECT_FALSE(id_given_again.running());

    HostProcess another_boot = HostProcess::self();
    another_boot.boot = "00000000-0000-0000-0000-000000000000";
    EXPECT_FALSE(another_boot.running());

    // Without its start time, the id alone says it runs.
    HostProcess id_only = HostProcess::self();
    id_only.started = 0;
    EXPECT_TRUE(id_only.running());
}

TEST(HostProcess, ATextThatIsNoRecordOfAProcessIsRefused) {
    EXPECT_EQ(HostProcess::parse("4242_-_0_-"),
              (HostProcess{.pid = 4242, .boot = "", .started = 0, .space = ""}));
    for (const char* text :
         {"", "4242", "4242_boot_17", "4242_boot_17_space_more", "0_boot_17_1", "-5_boot_17_1",
          "x_boot_17_1", "4242_boot_-17_1", "4242_boot_17x_1", "4242__17_1", "4242_bo ot_17_1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HostProcess::parse(text), std::nullopt);
    }
}

}  // namespace
}  // namespace zantok
