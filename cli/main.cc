// The zantok command: a sysop's tool over the embedded host and the ZANTOK module.
#include <csignal>
#include <exception>
#include <iostream>

#include "cli/backup_command.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/usage_message.h"
#include "cli/verb_help.h"
#include "runtime/private_files.h"
#include "runtime/sqlite_setup.h"

namespace {

// The exit statuses, which every verb's help tells (cli/verb_help.cc).
constexpr int status_done = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

// The verb, what is wrong with the command line, and where its help is. A message may quote
// what the sysop typed, so it is made safe for the terminal.
int usage_error(const CLI::App& app, const std::string& problem) {
    const std::string verbs = zantok::cli::verb_path(app);
    std::cerr << "zantok: " << (verbs.empty() ? "" : verbs + ": ")
              << zantok::terminal_message(problem) << "\n"
              << zantok::cli::usage_hint(app) << "\n";
    return status_usage;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe is no crash: a write to it fails with EPIPE, and each verb then says what it
    // could not write and exits 1 (serve goes on serving callers without its view).
    std::signal(SIGPIPE, SIG_IGN);
    // A board's files are the sysop's own: none is made for group or others to write, whatever
    // the shell's umask.
    zantok::keep_new_files_private();
    // First, while nothing has used SQLite: the setting holds for the whole process. Should it be
    // refused, SQLite only works as it does by default.
    zantok::set_up_sqlite_for_the_host();
    // Named, so that the help reads "Usage: zantok ..." wherever the command lies.
    CLI::App app{"zantok: warns BBS users whose account class is running out", "zantok"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("zantok ") + ZANTOK_VERSION,
                         "print the version and exit");
    namespace verbs = zantok::cli;
    verbs::add_accounts_command(app);
    verbs::add_audit_command(app);
    verbs::add_backup_command(app);
    verbs::add_classes_command(app);
    verbs::add_due_command(app);
    verbs::add_expand_command(app);
    verbs::add_explain_command(app);
    verbs::add_init_command(app);
    verbs::add_ledger_command(app);
    verbs::add_log_command(app);
    verbs::add_logon_command(app);
    verbs::add_mail_command(app);
    verbs::add_monitor_command(app);
    verbs::add_nightly_command(app);
    verbs::add_report_command(app);
    verbs::add_serve_command(app);
    verbs::add_start_command(app);
    // Once every verb is there: each verb's footer tells its example and what its options mean.
    verbs::add_help_footers(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& asked) {
        return app.exit(asked);  // --help or --version: printed on stdout
    } catch (const CLI::ParseError& error) {
        return usage_error(app, zantok::cli::usage_problem(app, error));
    } catch (const zantok::cli::UsageError& error) {
        return usage_error(app, error.what());
    } catch (const std::exception& error) {
        // A message may quote a stored text (a class name, a key), so it is made safe too.
        std::cerr << "zantok: " << zantok::terminal_message(error.what()) << "\n";
        return status_failed;
    }
    return status_done;
}
