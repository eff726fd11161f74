// A board's files are the sysop's own: made without write for anyone else whatever the umask,
// and a board whose passwords someone else could have written is not served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/server_process.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask 07777
// drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so the result
// compares directly with a value such as 0600.
mode_t mode_of(const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Runs what with the process's umask set to mask; the commands it starts inherit it.
void under_umask(mode_t mask, const std::function<void()>& what) {
    // umask can only be read by setting it, so this one call both installs the mask and yields the
    // value to put back. A failed ASSERT inside what returns from that lambda alone, so the
    // restore still runs.
    const mode_t before = ::umask(mask);
    what();
    ::umask(before);
}

TEST(PrivateFiles, ABoardLaidOutUnderUmask000HasNothingThatOthersMayWrite) {
    TempDir scratch;
    const fs::path bbs = scratch.path() / "bbs";
    // A umask of 0 takes no bits away, so each file shows the mode its maker asked for. A usual
    // umask such as 022 would hide a file created with 0666 by turning it into 0644.
    under_umask(0, [&] {
        ASSERT_EQ(run_zantok({"init", bbs.string()}).exit_code, 0);
        ASSERT_EQ(run_zantok({"accounts", "password", "ALICE", "--dir", bbs.string(), "--stdin"},
                             "alice-secret\n")
                      .exit_code,
                  0);
        ASSERT_EQ(run_zantok({"nightly", "--dir", bbs.string(), "--quiet"}).exit_code, 0);
    });
    // 0027 is group write plus every bit for others, so the check is stricter than the test's
    // name. 0640 & 0027 is 0 and passes, while 0644 leaves 0004 and fails.
    EXPECT_EQ(mode_of(bbs) & 0027, 0) << "the board directory";
    int files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(bbs)) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(mode_of(entry.path()) & 0027, 0);
        ++files;
    }
    // Keeps the loop from passing on a nearly empty board: at least nine entries, directories
    // counted too, must have been checked.
    EXPECT_GT(files, 8) << "the demo's files, the keyed files, the mail, the logs";
    // Exact, because the loop would let 0640 through.
    EXPECT_EQ(mode_of(bbs / "passwords.dat"), 0600);
}

TEST(PrivateFiles, ServeRefusesABoardWhosePasswordsOthersCouldHaveWritten) {
    struct Case {
        const char* what;
        std::function<bool(const fs::path& bbs)> make;  // false: the case cannot be made here
        const char* refusal;                            // nullptr: the board is served
    };
    // Group read alone is served; a write bit for group or others, or a foreign owner, is refused.
    const Case cases[] = {
        {"as init made it", [](const fs::path&) { return true; }, nullptr},
        {"passwords.dat readable by its group",
         [](const fs::path& bbs) { return ::chmod((bbs / "passwords.dat").c_str(), 0640) == 0; },
         nullptr},
        {"passwords.dat writable by its group",
         [](const fs::path& bbs) { return ::chmod((bbs / "passwords.dat").c_str(), 0660) == 0; },
         "passwords.dat may be written by its group (mode 0660), who could put their own secrets "
         "in it; run: chmod go-w "},
        {"the board directory writable by all",
         [](const fs::path& bbs) { return ::chmod(bbs.c_str(), 0777) == 0; },
         "may be written by every local user (mode 0777)"},
        {"the callers' keys writable by all",
         [](const fs::path& bbs) {
             // The key pair is made beside the board, not in it. The empty -N passphrase stops
             // ssh-keygen from prompting, and if any step of the chain fails the case is skipped.
             const fs::path key = bbs.parent_path() / "alice_key";
             const std::string make_key = "ssh-keygen -q -t ed25519 -N '' -f " + key.string();
             return std::system(make_key.c_str()) == 0 &&
                    run_zantok({"accounts", "key", "ALICE", "--dir", bbs.string(), "--add",
                                key.string() + ".pub"})
                            .exit_code == 0 &&
                    ::chmod((bbs / "keys.dat").c_str(), 0606) == 0;
         },
         "keys.dat may be written by every local user (mode 0606)"},
        {"the host key writable by its group",
         [](const fs::path& bbs) {
             return ::chmod((bbs / "ssh_host_ed25519_key").c_str(), 0620) == 0;
         },
         "ssh_host_ed25519_key may be written by its group (mode 0620)"},
        {"passwords.dat owned by another user",
         [](const fs::path& bbs) {
             // Giving a file away takes root, so under any other user this case reports false and
             // is skipped.
             return ::geteuid() == 0 && ::chown((bbs / "passwords.dat").c_str(), 65534, 65534) == 0;
         },
         "passwords.dat is owned by user 65534, not by this one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh board for each case, so one case's modes cannot cause the next one's refusal.
        TempDir scratch;
        const fs::path bbs = scratch.path() / "bbs";
        ASSERT_EQ(run_zantok({"init", bbs.string()}).exit_code, 0);
        ASSERT_EQ(run_zantok({"accounts", "password", "ALICE", "--dir", bbs.string(), "--stdin"},
                             "alice-secret\n")
                      .exit_code,
                  0);
        if (!c.make(bbs)) {
            std::cout << "skipped: " << c.what << " (it cannot be made here)\n";
            continue;
        }
        if (c.refusal == nullptr) {
            // A served board must start and then end with status 0 on SIGTERM.
            ServerProcess server(bbs, {"--date", "2026-12-22", "--time", "12:00:00"});
            server.send_signal(SIGTERM);
            EXPECT_EQ(server.wait_for_exit(std::chrono::seconds(60)), 0) << server.errors();
            continue;
        }
        const CommandResult served =
            run_zantok({"serve", "--dir", bbs.string(), "--listen", "127.0.0.1:0"});
        EXPECT_EQ(served.exit_code, 1);
        EXPECT_EQ(served.out, "") << "nothing of the board was started";
        EXPECT_THAT(served.err, HasSubstr(c.refusal));
        ::chmod(bbs.c_str(), 0700);  // so that the scratch directory can go
    }
}

}  // namespace
}  // namespace zantok::testing
