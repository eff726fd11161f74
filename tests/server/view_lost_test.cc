// `zantok serve | head -1`: once the sysop's view has no reader the board goes on serving callers
// and storing what they use, says once on standard error that its view is lost, and ends with 1.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/credentials.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/logon_steps.h"
#include "tests/support/shell_signals.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

extern char** environ;

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto limit = 60s;

// serve with its view on a pipe read up to its first line and then closed, as head -1 does, and
// SIGPIPE at its default, as a shell leaves it.
class ServeIntoHead {
  public:
    explicit ServeIntoHead(const std::filesystem::path& directory,
                           const std::filesystem::path& errors)
        : errors_(errors) {
        int view[2];
        if (::pipe2(view, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, view[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        init_spawn_as_a_shell_would(attributes);
        std::vector<std::string> words = {
            ZANTOK_BINARY,  "serve",      "--dir",  directory.string(), "--listen",   "127.0.0.1:0",
            "--date",       "2026-12-22", "--time", "19:30:00",         "--night-at", "23:59",
            "--clock-rate", "60"};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(view[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start zantok serve");
        // head -1: the first line, then the reader is gone.
        std::string first;
        char c = 0;
        while (::read(view[0], &c, 1) == 1 && c != '\n') first += c;
        ::close(view[0]);
        const size_t at = first.find("127.0.0.1:");
        if (at == std::string::npos)
            throw std::runtime_error("serve's first line names no address: " + first);
        port_ = static_cast<uint16_t>(std::stoi(first.substr(at + 10)));
    }
    ~ServeIntoHead() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    uint16_t port() const { return port_; }
    // SIGTERM, and the exit status (128 + a signal's number for a death by it).
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string errors() const { return read_text(errors_); }

  private:
    std::filesystem::path errors_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

TEST(ViewLost, ABoardWhoseViewHasNoReaderServesCallersAndStoresWhatTheyUsed) {
    BbsDirectory bbs({.classes = {{.name = "FREE", .class_days = 30}},
                      .accounts = {{.user_id = "CAROL",
                                    .real_name = "Carol",
                                    .class_name = "FREE",
                                    .days_left = 30,
                                    .credits = 5000}}});
    Credentials(bbs.path()).set_password("CAROL", "carol-secret");
    ServeIntoHead server(bbs.path(), bbs.outside() / "errors.txt");

    TelnetClient carol(server.port());
    answer_logon_prompts(carol, "CAROL", "carol-secret");
    carol.read_until("Your choice: ", limit);
    std::this_thread::sleep_for(1500ms);  // a whole host minute and more at 60 to 1
    carol.send_line("g");
    carol.read_until("Goodbye", limit);
    EXPECT_TRUE(carol.closed_by_server(limit));

    EXPECT_EQ(server.stop(), 1);
    const std::string errors = server.errors();
    EXPECT_THAT(errors, HasSubstr("zantok: serve: the sysop's view cannot be written to standard "
                                  "output from 2026-12-22 19:30"));
    EXPECT_THAT(errors, HasSubstr("the board goes on serving callers"));
    EXPECT_THAT(errors, HasSubstr("zantok: the board went down in order, but its view from"));
    RuntimeOptions options = bbs.options();
    Runtime runtime(options);
    const AccountFields stored = *stored_account(runtime, "CAROL");
    EXPECT_LT(stored.credits, 5000) << "what CAROL used was stored";
    EXPECT_GE(stored.time_today, 60);
}

}  // namespace
}  // namespace zantok::testing
