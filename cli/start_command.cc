// zantok start: starts the module on a BBS, shuts it down, and shows what it wrote to the audit.
#include <iostream>

#include "cli/commands.h"
#include "cli/common.h"
#include "runtime/audit_trail.h"
#include "runtime/module_session.h"

namespace zantok::cli {

namespace {

struct StartOptions {
    HostOptions host;
};

void run_start(const StartOptions& options) {
    require_bbs_directory(options.host.directory, account_database());
    ModuleSession session(runtime_options(options.host), module_library_path());
    session.start();
    session.shutdown();
    for (const AuditEntry& entry : session.runtime().audit().written())
        std::cout << terminal_text(entry.date) << ' ' << terminal_text(entry.time) << "  "
                  << terminal_text(entry.summary) << "  " << terminal_text(entry.detail) << '\n';
}

}  // namespace

void add_start_command(CLI::App& app) {
    auto options = std::make_shared<StartOptions>();
    CLI::App* command = app.add_subcommand(
        "start", "start the module on a BBS, shut it down, and show its audit entries");
    add_host_options(command, options->host);
    command->callback([options] { run_start(*options); });
}

}  // namespace zantok::cli
