// zantok start: starts the module on a BBS, shuts it down, and shows what it wrote to the audit.
#include <iostream>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
#include "cli/letter_output.h"
#include "cli/written_output.h"
#include "runtime/audit_trail.h"
#include "runtime/module_session.h"

namespace zantok::cli {

namespace {

// Runs the module once on a BBS directory, from start to immediate shutdown, and prints the audit
// entries the session holds, as aligned text or as JSON. The parser fills one shared options
// object, which the callback hands to run_start. There the directory check comes before the
// session, and the check of standard output comes last.
struct StartOptions {
    HostOptions host;
    bool json = false;
};

void print_entries(const std::vector<AuditEntry>& entries, bool json) {
    if (json) {
        JsonArrayOutput array(std::cout);
        for (const AuditEntry& entry : entries) array.add(audit_entry_json(entry));
        array.finish();
        return;
    }
    TextTable table = audit_table();
    // Widths must be final before the first line goes out, so the entries are gone through twice.
    for (const AuditEntry& entry : entries) table.measure(audit_entry_row(entry));
    for (const AuditEntry& entry : entries) std::cout << table.line(audit_entry_row(entry)) << '\n';
}

void run_start(const StartOptions& options) {
    require_bbs_directory(options.host.directory, account_database());
    ModuleSession session(runtime_options(options.host), module_library_path());
    session.start();
    session.shutdown();
    // Read after shutdown, so that entries written while shutting down are shown too.
    print_entries(session.runtime().audit().written(), options.json);
    require_written("the module started and shut down", "its audit entries");
}

}  // namespace

void add_start_command(CLI::App& app) {
    // The parser writes into this object after this function has returned; the callback's copy of
    // the pointer keeps it alive.
    auto options = std::make_shared<StartOptions>();
    CLI::App* command = app.add_subcommand(
        "start", "start the module on a BBS, shut it down, and show its audit entries");
    add_host_options(command, options->host);
    command->add_flag("--json", options->json,
                      "print the entries as a JSON array of date, time, summary, detail");
    command->callback([options] { run_start(*options); });
}

}  // namespace zantok::cli
