// A verb whose standard output cannot be written (a full disk, here /dev/full, or a pipe whose
// reader has gone, as `| head -1` leaves it) says what was lost and exits 1, instead of ending as
// if the sysop had seen it, or dying of SIGPIPE without a word.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"
#include "tests/support/shell_signals.h"
#include "tests/support/test_bbs.h"

// Starts the zantok program as a child process whose output cannot be written, and checks its exit
// code and error text. The fixture first runs one night on a fresh BBS with output working, so
// that the verbs have records to print. The test then passes each row of its table to the spawning
// helper, which waits for the child and returns its exit code with what it wrote to standard
// error. The rows share one BBS, so what an earlier verb stores is there for later ones.
extern char** environ;

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

struct LostOutput {
    int exit_code;
    std::string err;
};

enum class LostTo {
    full_disk,    // /dev/full, where every write fails (ENOSPC)
    closed_pipe,  // a pipe nobody reads any more: every write fails (EPIPE), and raises SIGPIPE
};

// Runs the command with standard output lost as asked, SIGPIPE as a shell leaves it (its default,
// which kills), and standard error in a file.
LostOutput run_with_output_lost(const std::vector<std::string>& args, const fs::path& errors,
                                LostTo lost = LostTo::full_disk) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (lost == LostTo::full_disk) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    } else {
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        ::close(pipe_ends[0]);  // the reader is gone before the first line
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    }
    posix_spawnattr_t attributes;
    init_spawn_as_a_shell_would(attributes);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = ZANTOK_BINARY;
    std::vector<std::string> copies(args);
    std::vector<char*> argv{program.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipe_ends[1] >= 0)
        ::close(pipe_ends[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(errors)};
}

// A BBS after one night: a letter, a ledger entry, a delivery log line and audit entries, so that
// every verb has something to print.
class LostOutputTest : public ::testing::Test {
  protected:
    LostOutputTest()
        : bbs_({.classes = {{.name = "GOLD", .class_days = 30, .day_limit = 60}},
                .accounts = {
                    {.user_id = "ALICE", .class_name = "GOLD", .days_left = 3, .credits = 50}}}) {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        const CommandResult night = run_zantok({"nightly", "--dir", dir(), "--quiet"});
        EXPECT_EQ(night.exit_code, 0) << night.err;
        EXPECT_TRUE(fs::exists(bbs_.path() / "ZANTOK.LOG"));
    }
    std::string dir() const { return bbs_.path().string(); }

    BbsDirectory bbs_;
};

TEST_F(LostOutputTest, EachVerbSaysWhatCouldNotBeWritten) {
    const std::string module_ran = "zantok: the module started and shut down, but ";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"ledger"}, "zantok: cannot write the ledger to standard output\n"},
        {{"ledger", "--json"}, "zantok: cannot write the ledger to standard output\n"},
        {{"mail"}, "zantok: cannot write the letters to standard output\n"},
        {{"mail", "--json"}, "zantok: cannot write the letters to standard output\n"},
        {{"audit"}, "zantok: cannot write the audit trail to standard output\n"},
        {{"audit", "--json"}, "zantok: cannot write the audit trail to standard output\n"},
        {{"log"}, "zantok: cannot write the delivery log to standard output\n"},
        {{"accounts", "list"}, "zantok: cannot write the accounts to standard output\n"},
        {{"accounts", "list", "--json"}, "zantok: cannot write the accounts to standard output\n"},
        {{"accounts", "export"}, "zantok: cannot write the accounts to standard output\n"},
        {{"classes", "list"}, "zantok: cannot write the classes to standard output\n"},
        {{"start"}, module_ran + "its audit entries cannot be written to standard output\n"},
        {{"start", "--json"},
         module_ran + "its audit entries cannot be written to standard output\n"},
        {{"logon", "ALICE"},
         "zantok: ALICE logged on, but what the user was shown cannot be written to standard "
         "output\n"},
        {{"logoff", "ALICE"},
         "zantok: ALICE logged off, but what the user was shown cannot be written to standard "
         "output\n"},
        {{"expand", "ALICE", "{ZANCLUSER}"},
         "zantok: the text was filled, but it cannot be written to standard output\n"},
        {{"monitor", "--online", "ALICE:today=3000"},
         "zantok: the minute monitor ran, but its warnings cannot be written to standard "
         "output\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", dir()});
        const LostOutput result = run_with_output_lost(args, bbs_.outside() / "errors.txt");
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.message);
    }
}

TEST_F(LostOutputTest, AVerbWhosePipeHasNoReaderSaysSoAndIsNotKilled) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"mail"}, "zantok: cannot write the letters to standard output\n"},
        {{"audit", "--json"}, "zantok: cannot write the audit trail to standard output\n"},
        {{"accounts", "list"}, "zantok: cannot write the accounts to standard output\n"},
        {{"nightly", "--date", "2030-01-01"},
         "zantok: the night was kept, but its summary cannot be written to standard output\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--dir", dir()});
        const LostOutput result =
            run_with_output_lost(args, bbs_.outside() / "errors.txt", LostTo::closed_pipe);
        EXPECT_EQ(result.exit_code, 1) << "128 + 13 is death by SIGPIPE";
        EXPECT_EQ(result.err, c.message);
    }
}

}  // namespace
}  // namespace zantok::testing
