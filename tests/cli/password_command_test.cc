// zantok accounts password, run as a sysop runs it: from standard input, and typed on a terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/bbs_lock.h"
#include "runtime/credentials.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Args = std::vector<std::string>;

// A BBS holding the accounts ALICE and BOB, and no password yet.
class PasswordCommandTest : public ::testing::Test {
  protected:
    PasswordCommandTest() {
        RuntimeOptions options;
        options.directory = bbs_.path();
        Runtime runtime(options);
        put_class(runtime, {.name = "GOLD", .class_days = 30});
        put_account(runtime, {.user_id = "ALICE", .real_name = "Alice", .class_name = "GOLD"});
        put_account(runtime, {.user_id = "BOB", .real_name = "Bob", .class_name = "GOLD"});
    }

    Args password_args(const std::string& user, Args more = {}) const {
        Args args{"accounts", "password", user, "--dir", bbs_.path().string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    CommandResult set_from_stdin(const std::string& user, const std::string& input) const {
        return run_zantok(password_args(user, {"--stdin"}), input);
    }
    bool verifies(const std::string& user, const std::string& password) const {
        return Credentials(bbs_.path()).verify(user, password);
    }
    fs::path credentials_file() const { return bbs_.path() / Credentials::file_name; }

    TempDir bbs_;
};

TEST_F(PasswordCommandTest, SetsThePasswordReadFromStandardInput) {
    struct Case {
        std::string user;
        std::string input;
        std::string password;  // what then logs the user on
        std::string out;
    };
    const std::string longest(79, 'p');
    const Case cases[] = {
        {"ALICE", "open sesame\n", "open sesame", "Set the password of ALICE\n"},
        // The user-id as the account database spells it.
        {"alice", "open sesame\n", "open sesame", "Set the password of ALICE\n"},
        {"ALICE", "crlf-ended\r\n", "crlf-ended", "Set the password of ALICE\n"},
        {"ALICE", "no-line-end", "no-line-end", "Set the password of ALICE\n"},
        // One line is read; what follows it is no part of the password.
        {"ALICE", "first line\nsecond line\n", "first line", "Set the password of ALICE\n"},
        {"ALICE", " spaced \n", " spaced ", "Set the password of ALICE\n"},
        {"ALICE", longest + "\n", longest, "Set the password of ALICE\n"},
    };
    for (const auto& c : cases) {
        CommandResult result = set_from_stdin(c.user, c.input);
        EXPECT_EQ(result.exit_code, 0) << c.input << result.err;
        EXPECT_EQ(result.out, c.out) << c.input;
        EXPECT_EQ(result.err, "") << c.input;
        EXPECT_TRUE(verifies("ALICE", c.password)) << c.input;
        EXPECT_FALSE(verifies("BOB", c.password)) << c.input;
    }
    EXPECT_FALSE(verifies("ALICE", "first line\nsecond line"));
}

// A password that cannot be one, or none at all, changes nothing: the old password still logs
// the user on. The message says why without repeating what was given.
TEST_F(PasswordCommandTest, RefusesAPasswordACallerCouldNotTypeAndKeepsTheOldOne) {
    ASSERT_EQ(set_from_stdin("ALICE", "the old one\n").exit_code, 0);
    struct Case {
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"", "zantok: no password on standard input; the password of ALICE was not changed\n"},
        {"\n", "zantok: a password cannot be empty; the password of ALICE was not changed\n"},
        {"\r\n", "zantok: a password cannot be empty; the password of ALICE was not changed\n"},
        {std::string(80, 'p') + "\n",
         "zantok: a password holds at most 79 characters, the longest line a caller can type; "
         "this one has 80; the password of ALICE was not changed\n"},
        // A tab is what a line of many users' passwords holds: the refusal says where to go.
        {"tab\tbed\n",
         "zantok: a password cannot hold control characters, which a caller cannot type at the "
         "logon prompt; the password of ALICE was not changed (to read USER<TAB>PASSWORD lines, "
         "give --stdin without a USER)\n"},
        {"esc\x1b[2Jape\n",
         "zantok: a password cannot hold control characters, which a caller cannot type at the "
         "logon prompt; the password of ALICE was not changed\n"},
        // An endless line is refused without being held whole.
        {std::string(1 << 20, 'p'),
         "zantok: a password holds at most 79 characters, the longest line a caller can type; "
         "this one has 4096; the password of ALICE was not changed\n"},
    };
    for (const auto& c : cases) {
        CommandResult result = set_from_stdin("ALICE", c.input);
        EXPECT_EQ(result.exit_code, 1) << c.input;
        EXPECT_EQ(result.out, "") << c.input;
        EXPECT_EQ(result.err, c.err) << c.input;
        EXPECT_TRUE(verifies("ALICE", "the old one")) << c.input;
    }
}

// A password belongs to an account: an unknown user, or a directory that is no BBS, is refused
// and no credentials file is laid out.
TEST_F(PasswordCommandTest, RefusesAUserWithoutAnAccount) {
    const std::string dir = bbs_.path().string();
    const fs::path elsewhere = bbs_.path() / "no-bbs";
    fs::create_directory(elsewhere);
    struct Case {
        Args args;
        std::string input;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {password_args("MALLORY", {"--stdin"}), "secret\n", 1,
         "zantok: no user MALLORY in " + dir + "; a password is kept only for an account\n"},
        {password_args("MALLORY", {"--clear"}), "", 1,
         "zantok: no user MALLORY in " + dir + "; a password is kept only for an account\n"},
        {password_args("ALIC", {"--stdin"}), "secret\n", 1,
         "zantok: no user ALIC in " + dir + "; a password is kept only for an account\n"},
        {password_args("M\x1b[2J", {"--stdin"}), "secret\n", 1,
         "zantok: no user M\\x1b[2J in " + dir + "; a password is kept only for an account\n"},
        {{"accounts", "password", "ALICE", "--dir", elsewhere.string(), "--stdin"},
         "secret\n",
         1,
         "zantok: " + elsewhere.string() +
             " holds no account database accounts.dat (lay out a BBS with zantok init)\n"},
    };
    for (const auto& c : cases) {
        CommandResult result = run_zantok(c.args, c.input);
        EXPECT_EQ(result.exit_code, c.status) << c.args[2];
        EXPECT_EQ(result.out, "") << c.args[2];
        EXPECT_EQ(result.err, c.err) << c.args[2];
        EXPECT_FALSE(fs::exists(credentials_file())) << c.args[2];
        EXPECT_FALSE(fs::exists(elsewhere / Credentials::file_name)) << c.args[2];
    }
}

TEST_F(PasswordCommandTest, ClearRemovesThePasswordSoTheUserCannotLogOn) {
    ASSERT_EQ(set_from_stdin("ALICE", "alice's\n").exit_code, 0);
    ASSERT_EQ(set_from_stdin("BOB", "bob's\n").exit_code, 0);

    CommandResult cleared = run_zantok(password_args("alice", {"--clear"}));
    EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
    EXPECT_EQ(cleared.out,
              "Removed the password of ALICE; ALICE cannot log on until it has a new one\n");
    EXPECT_FALSE(verifies("ALICE", "alice's"));
    EXPECT_TRUE(verifies("BOB", "bob's"));

    CommandResult again = run_zantok(password_args("ALICE", {"--clear"}));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "ALICE has no password; nothing was changed\n");

    // A BBS that never had a password gets no credentials file from a --clear.
    fs::remove(credentials_file());
    CommandResult none = run_zantok(password_args("BOB", {"--clear"}));
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, "BOB has no password; nothing was changed\n");
    EXPECT_FALSE(fs::exists(credentials_file()));
}

TEST_F(PasswordCommandTest, WithoutStdinItAsksOnATerminalOnly) {
    struct Case {
        Args args;
        int status;
        std::string err_start;
    };
    const Case cases[] = {
        {password_args("ALICE"), 1,
         "zantok: standard input is not a terminal to ask for the password on; give --stdin to "
         "read it from there\n"},
        {password_args("ALICE", {"--stdin", "--clear"}), 2, "zantok: accounts password: "},
    };
    for (const auto& c : cases) {
        CommandResult result = run_zantok(c.args, "secret\nsecret\n");
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        EXPECT_THAT(result.err, ::testing::StartsWith(c.err_start));
        EXPECT_FALSE(fs::exists(credentials_file()));
    }
}

// Like every writer, it waits for no other: while another holds the BBS, it changes nothing.
TEST_F(PasswordCommandTest, RefusesWhileAnotherWriterHoldsTheBbs) {
    ASSERT_EQ(set_from_stdin("ALICE", "the old one\n").exit_code, 0);
    const std::vector<Args> writes = {password_args("ALICE", {"--stdin"}),
                                      password_args("ALICE", {"--clear"})};
    for (const auto& args : writes) {
        BbsLock held(bbs_.path());
        CommandResult result = run_zantok(args, "the new one\n");
        EXPECT_EQ(result.exit_code, 1) << args.back();
        EXPECT_EQ(result.out, "") << args.back();
        EXPECT_THAT(result.err,
                    ::testing::StartsWith("zantok: another zantok (pid " +
                                          std::to_string(::getpid()) + ") is working on "))
            << args.back();
        held.release();
        EXPECT_TRUE(verifies("ALICE", "the old one")) << args.back();
        EXPECT_FALSE(verifies("ALICE", "the new one")) << args.back();
    }
}

// The password is kept only in the credentials file: not in the account record, not in what the
// account verbs show or export, not in anything the command prints.
TEST_F(PasswordCommandTest, ThePasswordIsInNoAccountRecordOutputOrExport) {
    const std::string password = "kept-only-as-a-hash";
    CommandResult set = set_from_stdin("ALICE", password + "\n");
    ASSERT_EQ(set.exit_code, 0) << set.err;
    const std::string dir = bbs_.path().string();
    const std::vector<CommandResult> shown = {
        set,
        run_zantok({"accounts", "list", "--dir", dir}),
        run_zantok({"accounts", "list", "--dir", dir, "--json"}),
        run_zantok({"accounts", "export", "--dir", dir}),
    };
    for (const auto& result : shown) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_THAT(result.out, Not(HasSubstr(password)));
        EXPECT_THAT(result.err, Not(HasSubstr(password)));
        EXPECT_THAT(result.out, Not(HasSubstr("argon2")));
    }
    for (const auto& [name, bytes] : directory_snapshot(bbs_.path())) {
        EXPECT_THAT(bytes, Not(HasSubstr(password))) << name;
        if (name != Credentials::file_name) {
            EXPECT_THAT(bytes, Not(HasSubstr("$argon2id$"))) << name;
        }
    }
}

// A password belongs to the BBS it was set on: init --force, which replaces the accounts, takes
// the passwords along; an init that fails puts them back with everything else.
TEST(PasswordsAndInit, ForceReplacesThePasswordsWithTheBbs) {
    TempDir root;
    const fs::path bbs = root.path() / "bbs";
    const auto init = [&](Args more) {
        Args args{"init", bbs.string()};
        args.insert(args.end(), more.begin(), more.end());
        return run_zantok(args);
    };
    const auto set_alices = [&] {
        return run_zantok({"accounts", "password", "ALICE", "--dir", bbs.string(), "--stdin"},
                          "the old board's\n");
    };
    ASSERT_EQ(init({}).exit_code, 0);
    ASSERT_EQ(set_alices().exit_code, 0);

    // A demo whose accounts are refused stops the init after the old files were moved aside.
    const fs::path broken = root.path() / "broken-demo";
    fs::copy(ZANTOK_DEMO_DIR, broken);
    write_text(broken / "accounts.csv",
               "user_id,real_name,class,days_left,credits,keys,time_today\n"
               "LOST,Lost Soul,MISSING,7,0,,0\n");
    const auto before = directory_snapshot(bbs);
    setenv("ZANTOK_DEMO", broken.c_str(), 1);
    CommandResult failed = init({"--force"});
    unsetenv("ZANTOK_DEMO");
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(directory_snapshot(bbs), before);
    EXPECT_TRUE(Credentials(bbs).verify("ALICE", "the old board's"));

    CommandResult replaced = init({"--force"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    EXPECT_FALSE(fs::exists(bbs / Credentials::file_name));
    EXPECT_FALSE(Credentials(bbs).has_password("ALICE"));
}

// The command run on a terminal of its own (a pseudo-terminal whose other end the test holds, so
// that it can read the terminal's settings after the command has gone).
class TerminalRun {
  public:
    explicit TerminalRun(const Args& args) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        std::string program = ZANTOK_BINARY;
        std::vector<std::string> copies(args);
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        child_ = ::fork();
        if (child_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, STDIN_FILENO);
            ::dup2(slave_, STDOUT_FILENO);
            ::dup2(slave_, STDERR_FILENO);
            ::close(master_);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
    }
    ~TerminalRun() {
        if (child_ > 0 && !waited_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    // What the terminal showed up to text (a safety net of 30 s, for a command that never asks).
    void read_until(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (shown_.find(text, taken_) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            read_some(100);
        const size_t found = shown_.find(text, taken_);
        ASSERT_NE(found, std::string::npos) << "the terminal showed \"" << shown_ << "\"";
        taken_ = found + text.size();
    }
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Waits for the command to end and takes what it showed last; its exit status, 128 + the
    // signal number when a signal ended it.
    int finish() {
        int status = 0;
        ::waitpid(child_, &status, 0);
        waited_ = true;
        while (read_some(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool echoing() const {
        termios settings{};
        ::tcgetattr(slave_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }
    const std::string& shown() const { return shown_; }

  private:
    bool read_some(int wait_ms) {
        pollfd watched{master_, POLLIN, 0};
        if (::poll(&watched, 1, wait_ms) <= 0)
            return false;
        char buffer[1024];
        ssize_t got = ::read(master_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        shown_.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = -1;
    bool waited_ = false;
    std::string shown_;
    size_t taken_ = 0;
};

// Typed on a terminal, the password is asked twice with echo off, and the terminal echoes again
// once the command is done, however it ends: stored, refused, or stopped by Ctrl-C.
TEST_F(PasswordCommandTest, OnATerminalItAsksTwiceWithoutEcho) {
    struct Case {
        std::string name;
        std::string first;
        std::string second;  // the keys typed at the second prompt
        int status;
        std::string said;
        std::string logs_on;  // the password ALICE then has, or empty for none
    };
    const Case cases[] = {
        {"the same twice", "typed-secret\n", "typed-secret\n", 0, "Set the password of ALICE",
         "typed-secret"},
        {"two different", "typed-secret\n", "typed-secreT\n", 1,
         "zantok: the two passwords differ; the password of ALICE was not changed", ""},
        {"Ctrl-C", "typed-secret\n", "\x03", 128 + SIGINT, "", ""},
        {"end of input", "typed-secret\n", "\x04", 1,
         "zantok: no password was typed; the password of ALICE was not changed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(credentials_file(), ignored);
        TerminalRun run(password_args("ALICE"));
        ASSERT_TRUE(run.echoing());
        run.read_until("New password for ALICE: ");
        EXPECT_FALSE(run.echoing());
        run.type(c.first);
        run.read_until("The same again: ");
        EXPECT_FALSE(run.echoing());
        run.type(c.second);
        EXPECT_EQ(run.finish(), c.status) << run.shown();
        EXPECT_TRUE(run.echoing());
        EXPECT_THAT(run.shown(), HasSubstr(c.said));
        EXPECT_THAT(run.shown(), Not(HasSubstr("typed-secre")));
        if (c.logs_on.empty()) {
            EXPECT_FALSE(Credentials(bbs_.path()).has_password("ALICE"));
        } else {
            EXPECT_TRUE(verifies("ALICE", c.logs_on));
        }
    }
}

// A password refused at the first prompt is not asked for again.
TEST_F(PasswordCommandTest, OnATerminalARefusedPasswordIsNotAskedAgain) {
    TerminalRun run(password_args("ALICE"));
    run.read_until("New password for ALICE: ");
    run.type("\n");
    EXPECT_EQ(run.finish(), 1);
    EXPECT_THAT(run.shown(),
                HasSubstr("zantok: a password cannot be empty; the password of ALICE was not "
                          "changed"));
    EXPECT_THAT(run.shown(), Not(HasSubstr("The same again")));
    EXPECT_TRUE(run.echoing());
    EXPECT_FALSE(fs::exists(credentials_file()));
}

}  // namespace
}  // namespace zantok::testing
