// zantok accounts password: sets or removes the password a user logs on with.
#include "cli/password_command.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "runtime/bbs_lock.h"
#include "runtime/credentials.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"

namespace zantok::cli {
namespace {

struct PasswordArgs {
    HostOptions host;
    std::string user_id;
    bool from_stdin = false;
    bool clear = false;
};

// A password read in: its bytes are wiped when it goes.
class Secret {
  public:
    Secret() = default;
    ~Secret() { wipe(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::string& text() { return text_; }
    void wipe() {
        explicit_bzero(text_.data(), text_.size());
        text_.clear();
    }

  private:
    std::string text_;
};

// The terminal without echo while a password is typed (the line break still shows). The
// terminal's settings come back when this goes, and also when a signal ends the command
// meanwhile, so that a Ctrl-C at the prompt leaves no silent terminal behind.
class EchoOff {
  public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &saved_) != 0)
            throw CommandFailed(std::string("cannot read the terminal's settings: ") +
                                std::strerror(errno));
        fd_ = fd;
        struct sigaction restore {};
        restore.sa_handler = &EchoOff::on_signal;
        sigemptyset(&restore.sa_mask);
        restore.sa_flags = SA_RESETHAND;
        for (size_t i = 0; i < signal_count; ++i) ::sigaction(signals_[i], &restore, &previous_[i]);
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
            const int error = errno;
            restore_handlers();
            fd_ = -1;
            throw CommandFailed(std::string("cannot turn the terminal's echo off: ") +
                                std::strerror(error));
        }
    }
    ~EchoOff() {
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        restore_handlers();
        fd_ = -1;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    static void on_signal(int signal) {
        // tcsetattr and raise may be called from a signal handler; the handler is reset already,
        // so the raised signal ends the command as it would have.
        if (fd_ >= 0)
            ::tcsetattr(fd_, TCSANOW, &saved_);
        ::raise(signal);
    }
    void restore_handlers() {
        for (size_t i = 0; i < signal_count; ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
    }

    static constexpr size_t signal_count = 4;
    static constexpr int signals_[signal_count] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static inline termios saved_{};
    static inline volatile int fd_ = -1;
    struct sigaction previous_[signal_count] {};
};

// One line from fd, without its line end; false at the end of input before any byte or line end.
// Only the first bytes of an endless line are kept: enough for the length check to refuse it.
bool read_line(int fd, std::string& line) {
    constexpr size_t kept_at_most = 4096;
    line.clear();
    bool any = false;
    for (;;) {
        char c = 0;
        ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CommandFailed(std::string("cannot read the password: ") + std::strerror(errno));
        if (got == 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kept_at_most)
            line += c;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

void ask(const std::string& prompt, const std::string& user_id, Secret& answer) {
    // Echo goes off before the prompt shows, so that nothing typed at the prompt is seen.
    EchoOff quiet(STDIN_FILENO);
    std::cerr << prompt << std::flush;
    if (!read_line(STDIN_FILENO, answer.text()))
        throw CommandFailed("no password was typed; the password of " + user_id +
                            " was not changed");
}

// The new password, typed twice without echo.
void ask_on_terminal(const std::string& user_id, Secret& password) {
    if (!::isatty(STDIN_FILENO))
        throw CommandFailed(
            "standard input is not a terminal to ask for the password on; give --stdin to read "
            "it from there");
    ask("New password for " + user_id + ": ", user_id, password);
    if (auto problem = Credentials::password_problem(password.text()))
        throw CommandFailed(*problem + "; the password of " + user_id + " was not changed");
    Secret again;
    ask("The same again: ", user_id, again);
    if (again.text() != password.text())
        throw CommandFailed("the two passwords differ; the password of " + user_id +
                            " was not changed");
}

void read_from_stdin(const std::string& user_id, Secret& password) {
    if (!read_line(STDIN_FILENO, password.text()))
        throw CommandFailed("no password on standard input; the password of " + user_id +
                            " was not changed");
}

// The user-id as the account database spells it.
std::string stored_user_id(const PasswordArgs& args) {
    Runtime runtime(runtime_options(args.host));
    KeyedStore& store = runtime.store();
    std::optional<RecordBytes> account = store.find(store.account_database(), args.user_id);
    if (!account)
        throw CommandFailed("no user " + terminal_text(args.user_id) + " in " +
                            terminal_text(args.host.directory) +
                            "; a password is kept only for an account");
    return decode_account(account->data()).user_id;
}

void change_password(const PasswordArgs& args) {
    require_bbs_directory(args.host.directory, account_database());
    // One writer at a time: not while a night or an import works on the BBS.
    BbsLock lock(args.host.directory);
    const std::string user_id = stored_user_id(args);
    const std::string shown = terminal_text(user_id);
    Credentials credentials(args.host.directory);
    if (args.clear) {
        if (credentials.clear_password(user_id))
            std::cout << "Removed the password of " << shown << "; " << shown
                      << " cannot log on until it has a new one\n";
        else
            std::cout << shown << " has no password; nothing was changed\n";
        return;
    }
    Secret password;
    if (args.from_stdin)
        read_from_stdin(shown, password);
    else
        ask_on_terminal(shown, password);
    if (auto problem = Credentials::password_problem(password.text()))
        throw CommandFailed(*problem + "; the password of " + shown + " was not changed");
    credentials.set_password(user_id, password.text());
    std::cout << "Set the password of " << shown << "\n";
}

}  // namespace

void add_password_command(CLI::App& accounts) {
    auto args = std::make_shared<PasswordArgs>();
    CLI::App* password = accounts.add_subcommand(
        "password",
        "set the password USER logs on with (asked twice without echo), or remove it; only a "
        "hash of it is kept, in passwords.dat");
    password->add_option("USER", args->user_id, "the user-id of an account")->required();
    add_host_options(password, args->host, false);
    CLI::Option* from_stdin = password->add_flag(
        "--stdin", args->from_stdin, "read the new password as one line from standard input");
    password->add_flag("--clear", args->clear, "remove the password: the user cannot log on")
        ->excludes(from_stdin);
    password->callback([args] { change_password(*args); });
}

}  // namespace zantok::cli
