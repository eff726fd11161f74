// zantok audit: shows the operator's audit trail of a BBS.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
#include "runtime/audit_trail.h"

namespace zantok::cli {

namespace {

struct AuditOptions {
    HostOptions host;
    bool json = false;
};

void still_writing() {
    if (!std::cout)
        throw CommandFailed("cannot write the audit trail to standard output");
}

// Each entry is printed as its line is read, so that a trail of any length takes the room of one.
void run_audit(const AuditOptions& options) {
    require_bbs_directory(options.host.directory);
    if (options.json) {
        JsonArrayOutput array(std::cout);
        AuditTrail::for_each_in_directory(options.host.directory, [&](const AuditEntry& entry) {
            array.add({{"date", entry.date},
                       {"time", entry.time},
                       {"summary", entry.summary},
                       {"detail", entry.detail}});
            still_writing();
        });
        array.finish();
    } else {
        AuditTrail::for_each_in_directory(options.host.directory, [&](const AuditEntry& entry) {
            std::cout << terminal_text(entry.date) << ' ' << terminal_text(entry.time) << "  "
                      << terminal_text(entry.summary) << "  " << terminal_text(entry.detail)
                      << '\n';
            still_writing();
        });
    }
    std::cout.flush();
    still_writing();
}

}  // namespace

void add_audit_command(CLI::App& app) {
    auto options = std::make_shared<AuditOptions>();
    CLI::App* command = app.add_subcommand("audit", "show the BBS's audit trail");
    add_host_options(command, options->host, false);
    command->add_flag("--json", options->json, "print a JSON array of date, time, summary, detail");
    command->callback([options] { run_audit(*options); });
}

}  // namespace zantok::cli
