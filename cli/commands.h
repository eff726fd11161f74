// The verbs of the zantok command, and how a verb reports that it failed.
#pragma once

#include <stdexcept>

#include <CLI/CLI.hpp>

namespace zantok::cli {

// Each verb's file adds its subcommand to the command; main lists them, in the order
// --help shows them (by name).
void add_accounts_command(CLI::App& app);
void add_audit_command(CLI::App& app);
void add_classes_command(CLI::App& app);
void add_due_command(CLI::App& app);
void add_expand_command(CLI::App& app);
void add_explain_command(CLI::App& app);
void add_init_command(CLI::App& app);
void add_ledger_command(CLI::App& app);
void add_log_command(CLI::App& app);
void add_logon_command(CLI::App& app);
void add_mail_command(CLI::App& app);
void add_monitor_command(CLI::App& app);
void add_nightly_command(CLI::App& app);
void add_report_command(CLI::App& app);
void add_serve_command(CLI::App& app);
void add_start_command(CLI::App& app);

// A verb reports failure by throwing this (or any std::exception); main prints it and exits 1.
struct CommandFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A verb reports a command line it cannot use (a value of the wrong form or out of range that
// only the verb itself can judge) by throwing this before it touches the BBS; main prints it
// after the verb's name and exits 2, as for the command line's own errors.
struct UsageError : CommandFailed {
    using CommandFailed::CommandFailed;
};

}  // namespace zantok::cli
