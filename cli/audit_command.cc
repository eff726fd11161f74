// zantok audit: shows the operator's audit trail of a BBS.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
#include "cli/letter_output.h"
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
// The text is read twice, first for the width of the summaries: entries appended in between are
// shown too, as wide as they come.
void run_audit(const AuditOptions& options) {
    require_bbs_directory(options.host.directory);
    if (options.json) {
        JsonArrayOutput array(std::cout);
        AuditTrail::for_each_in_directory(options.host.directory, [&](const AuditEntry& entry) {
            array.add(audit_entry_json(entry));
            still_writing();
        });
        array.finish();
    } else {
        TextTable table = audit_table();
        AuditTrail::for_each_in_directory(options.host.directory, [&](const AuditEntry& entry) {
            table.measure(audit_entry_row(entry));
        });
        AuditTrail::for_each_in_directory(options.host.directory, [&](const AuditEntry& entry) {
            std::cout << table.line(audit_entry_row(entry)) << '\n';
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
