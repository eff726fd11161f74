// zantok accounts password: sets or removes a user's logon password, or sets many at once.
#include "cli/password_command.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/generated_password.h"
#include "cli/secret_text.h"
#include "runtime/ascii_case.h"
#include "runtime/bbs_lock.h"
#include "runtime/credentials.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"

namespace zantok::cli {
namespace {

struct PasswordArgs {
    HostOptions host;
    std::vector<std::string> user_ids;
    bool from_stdin = false;
    bool clear = false;
    bool generate = false;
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

void ask(const std::string& prompt, const std::string& user_id, SecretText& answer) {
    // Echo goes off before the prompt shows, so that nothing typed at the prompt is seen.
    EchoOff quiet(STDIN_FILENO);
    std::cerr << prompt << std::flush;
    if (!read_line(STDIN_FILENO, answer.text()))
        throw CommandFailed("no password was typed; the password of " + user_id +
                            " was not changed");
}

// The new password, typed twice without echo.
void ask_on_terminal(const std::string& user_id, SecretText& password) {
    if (!::isatty(STDIN_FILENO))
        throw CommandFailed(
            "standard input is not a terminal to ask for the password on; give --stdin to read "
            "it from there");
    ask("New password for " + user_id + ": ", user_id, password);
    if (auto problem = Credentials::password_problem(password.text()))
        throw CommandFailed(*problem + "; the password of " + user_id + " was not changed");
    SecretText again;
    ask("The same again: ", user_id, again);
    if (again.text() != password.text())
        throw CommandFailed("the two passwords differ; the password of " + user_id +
                            " was not changed");
}

void read_from_stdin(const std::string& user_id, SecretText& password) {
    if (!read_line(STDIN_FILENO, password.text()))
        throw CommandFailed("no password on standard input; the password of " + user_id +
                            " was not changed");
}

// The user-id as the account database spells it; nothing when it is no account's.
std::optional<std::string> account_user_id(KeyedStore& store, const std::string& user_id) {
    std::optional<RecordBytes> account = store.find(store.account_database(), user_id);
    if (!account)
        return std::nullopt;
    return decode_account(account->data()).user_id;
}

// The user-id as the account database spells it.
std::string stored_user_id(const PasswordArgs& args, const std::string& user_id) {
    Runtime runtime(runtime_options(args.host));
    std::optional<std::string> stored = account_user_id(runtime.store(), user_id);
    if (!stored)
        throw CommandFailed("no user " + terminal_text(user_id) + " in " +
                            terminal_text(args.host.directory) +
                            "; a password is kept only for an account");
    return *stored;
}

void change_password(const PasswordArgs& args, const std::string& given_user_id) {
    require_bbs_directory(args.host.directory, account_database());
    // One writer at a time: not while a night or an import works on the BBS.
    BbsLock lock(args.host.directory);
    const std::string user_id = stored_user_id(args, given_user_id);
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
    SecretText password;
    if (args.from_stdin)
        read_from_stdin(shown, password);
    else
        ask_on_terminal(shown, password);
    if (auto problem = Credentials::password_problem(password.text())) {
        // A tab is what a batch line holds between user-id and password.
        const std::string batch_hint =
            args.from_stdin && password.text().find('\t') != std::string::npos
                ? " (to read USER<TAB>PASSWORD lines, give --stdin without a USER)"
                : "";
        throw CommandFailed(*problem + "; the password of " + shown + " was not changed" +
                            batch_hint);
    }
    credentials.set_password(user_id, password.text());
    std::cout << "Set the password of " << shown << "\n";
}

// The batch handed to the credentials file, each password wiped when it goes. Room for every
// entry is made first, so that no password is moved and left behind unwiped.
class PasswordBatch {
  public:
    explicit PasswordBatch(size_t most) { entries_.reserve(most); }
    ~PasswordBatch() {
        for (NewPassword& entry : entries_)
            explicit_bzero(entry.password.data(), entry.password.size());
    }
    PasswordBatch(const PasswordBatch&) = delete;
    PasswordBatch& operator=(const PasswordBatch&) = delete;

    void add(const std::string& user_id, const std::string& password) {
        if (entries_.size() == entries_.capacity())
            throw std::logic_error("a password batch holds no more than it was made for");
        NewPassword& entry = entries_.emplace_back();
        entry.user_id = user_id;
        entry.password.assign(password);
    }
    const std::vector<NewPassword>& entries() const { return entries_; }

  private:
    std::vector<NewPassword> entries_;
};

// As many problems of a refused batch as are listed; the rest are counted, as the imports do.
constexpr size_t most_problems_listed = 20;

// Tells every problem of a refused batch, one a line, as the imports tell theirs.
[[noreturn]] void refuse_batch(const std::vector<std::string>& problems,
                               const std::string& source) {
    for (size_t i = 0; i < problems.size() && i < most_problems_listed; ++i)
        std::cerr << terminal_message(problems[i]) << "\n";
    if (problems.size() > most_problems_listed) {
        const size_t more = problems.size() - most_problems_listed;
        std::cerr << "... and " << more << " more " << (more == 1 ? "problem" : "problems") << "\n";
    }
    throw CommandFailed((source.empty() ? "" : source + ": ") + "no password was changed; " +
                        std::to_string(problems.size()) +
                        (problems.size() == 1 ? " problem" : " problems"));
}

std::string named(const std::string& user_id) {
    return "user-id \"" + terminal_text(user_id) + "\"";
}

// --stdin without a USER: a line "USER<TAB>PASSWORD" for each user, stored all or none.
void set_from_lines(const PasswordArgs& args) {
    require_bbs_directory(args.host.directory, account_database());
    BbsLock lock(args.host.directory);
    std::vector<std::unique_ptr<SecretText>> lines;
    for (;;) {
        auto line = std::make_unique<SecretText>();
        if (!read_line(STDIN_FILENO, line->text()))
            break;
        lines.push_back(std::move(line));
    }
    if (lines.empty())
        throw CommandFailed("no USER<TAB>PASSWORD line on standard input; no password was changed");

    Runtime runtime(runtime_options(args.host));
    std::vector<std::string> problems;
    // Each user-id folded as the account database folds it, and the line it was first on.
    std::map<std::string, size_t> first_line;
    PasswordBatch batch(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string where = "standard input line " + std::to_string(i + 1) + ": ";
        const std::string& line = lines[i]->text();
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            problems.push_back(where +
                               "no tab between user-id and password (expected "
                               "USER<TAB>PASSWORD)");
            continue;
        }
        const std::string given = line.substr(0, tab);
        if (given.empty()) {
            problems.push_back(where + "no user-id before the tab");
            continue;
        }
        if (auto [first, is_new] = first_line.emplace(ascii_upper(given), i + 1); !is_new) {
            problems.push_back(where + named(given) + " is given twice (first on line " +
                               std::to_string(first->second) + ")");
            continue;
        }
        const std::optional<std::string> stored = account_user_id(runtime.store(), given);
        if (!stored)
            problems.push_back(where + named(given) + " is not in the account database");
        SecretText password;
        password.text().assign(line, tab + 1);
        const std::optional<std::string> problem = Credentials::password_problem(password.text());
        if (problem)
            problems.push_back(where + *problem);
        if (stored && !problem)
            batch.add(*stored, password.text());
    }
    if (!problems.empty())
        refuse_batch(problems, "standard input");
    Credentials(args.host.directory).set_passwords(batch.entries());
    for (const NewPassword& entry : batch.entries())
        std::cout << "Set the password of " << terminal_text(entry.user_id) << "\n";
}

// --generate USER...: a new password for each, stored all or none, then shown this once.
void generate_passwords(const PasswordArgs& args) {
    require_bbs_directory(args.host.directory, account_database());
    BbsLock lock(args.host.directory);
    Runtime runtime(runtime_options(args.host));
    std::vector<std::string> problems;
    std::map<std::string, size_t> first_given;
    PasswordBatch batch(args.user_ids.size());
    for (size_t i = 0; i < args.user_ids.size(); ++i) {
        const std::string& given = args.user_ids[i];
        if (auto [first, is_new] = first_given.emplace(ascii_upper(given), i); !is_new) {
            problems.push_back(named(given) + " is given twice");
            continue;
        }
        const std::optional<std::string> stored =
            given.empty() ? std::nullopt : account_user_id(runtime.store(), given);
        if (!stored) {
            problems.push_back(named(given) + " is not in the account database");
            continue;
        }
        SecretText password;
        generate_password(password);
        batch.add(*stored, password.text());
    }
    if (!problems.empty())
        refuse_batch(problems, "");
    Credentials(args.host.directory).set_passwords(batch.entries());
    // Shown only once every password is stored: a password printed is one that logs on.
    for (const NewPassword& entry : batch.entries())
        std::cout << terminal_text(entry.user_id) << " " << entry.password << "\n";
    std::cout.flush();
}

void run_password_command(const PasswordArgs& args) {
    const size_t users = args.user_ids.size();
    if (args.generate) {
        if (users == 0)
            throw UsageError("--generate needs the user-ids to make passwords for");
        generate_passwords(args);
        return;
    }
    if (users == 0) {
        // Worded as the command line's other missing arguments are; --help tells the batches.
        if (!args.from_stdin)
            throw UsageError("USER is required");
        set_from_lines(args);
        return;
    }
    if (users > 1)
        throw UsageError(
            "one USER at a time; --generate USER... makes passwords for many, and --stdin "
            "without a USER reads USER<TAB>PASSWORD lines");
    change_password(args, args.user_ids.front());
}

}  // namespace

void add_password_command(CLI::App& accounts) {
    auto args = std::make_shared<PasswordArgs>();
    CLI::App* password = accounts.add_subcommand(
        "password",
        "set the password USER logs on with (asked twice without echo), or remove it; or set "
        "many at once, generated or read from standard input, all or none; only a hash of each "
        "is kept, in passwords.dat");
    password
        ->add_option("USER", args->user_ids,
                     "the user-id of an account; with --generate, one or more")
        ->type_name("");
    add_host_options(password, args->host, false);
    CLI::Option* from_stdin = password->add_flag(
        "--stdin", args->from_stdin,
        "with a USER, read the new password as one line from standard input; without one, read "
        "a line USER<TAB>PASSWORD for each user to set");
    CLI::Option* clear =
        password->add_flag("--clear", args->clear, "remove the password: the user cannot log on")
            ->excludes(from_stdin);
    password
        ->add_flag("--generate", args->generate,
                   "make a new random password for each USER (16 letters and digits without "
                   "0, 1, I, O, i, l and o), store them all, and print a line \"USER PASSWORD\" "
                   "for each: they are shown this once")
        ->excludes(from_stdin)
        ->excludes(clear);
    password->callback([args] { run_password_command(*args); });
}

}  // namespace zantok::cli
