// zantok audit: shows the operator's audit trail of a BBS.
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "runtime/audit_trail.h"

namespace zantok::cli {

namespace {

struct AuditOptions {
    HostOptions host;
    bool json = false;
};

void run_audit(const AuditOptions& options) {
    require_bbs_directory(options.host.directory);
    const std::vector<AuditEntry> entries = AuditTrail::read_directory(options.host.directory);
    if (options.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const AuditEntry& entry : entries)
            array.push_back({{"date", entry.date},
                             {"time", entry.time},
                             {"summary", entry.summary},
                             {"detail", entry.detail}});
        std::cout << array.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) << '\n';
        return;
    }
    for (const AuditEntry& entry : entries)
        std::cout << terminal_text(entry.date) << ' ' << terminal_text(entry.time) << "  "
                  << terminal_text(entry.summary) << "  " << terminal_text(entry.detail) << '\n';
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
