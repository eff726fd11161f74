// zantok ledger: the warned-users ledger zantok.dat, one entry a line, or as JSON.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/letter_output.h"
#include "runtime/keyed_store.h"
#include "sysop/night_report.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct LedgerArgs {
    HostOptions host;
    bool json = false;
};

std::vector<LedgerEntry> stored_entries(const HostOptions& host) {
    std::vector<LedgerEntry> entries;
    // Neither the ledger nor the account database is created just to show that it is empty.
    if (!fs::exists(fs::path(host.directory) / ledger_layout::file_name) ||
        !fs::exists(fs::path(host.directory) / KeyedStore::account_file_name))
        return entries;
    Runtime runtime(runtime_options(host));
    KeyedStore& store = runtime.store();
    DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
    store.for_each(ledger,
                   [&](const uint8_t* record) { entries.push_back(decode_ledger_entry(record)); });
    store.close(ledger);
    return entries;
}

void run(const LedgerArgs& args) {
    require_bbs_directory(args.host.directory);
    std::vector<LedgerEntry> entries = stored_entries(args.host);
    if (args.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& entry : entries) list.push_back(ledger_entry_json(entry));
        print_json(std::cout, list);
    } else if (entries.empty()) {
        std::cout << "The ledger is empty.\n";
    } else {
        char line[128];
        std::snprintf(line, sizeof line, "%-29s  %-15s  %5s  %11s\n", "user_id", "class", "days",
                      "credits");
        std::cout << line;
        for (const auto& entry : entries) {
            std::snprintf(line, sizeof line, "%-29s  %-15s  %5u  %11d\n",
                          terminal_text(entry.user_id).c_str(),
                          terminal_text(entry.class_name).c_str(),
                          static_cast<unsigned>(entry.days_left), static_cast<int>(entry.credits));
            std::cout << line;
        }
    }
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed("cannot write the ledger to standard output");
}

}  // namespace

void add_ledger_command(CLI::App& app) {
    auto args = std::make_shared<LedgerArgs>();
    CLI::App* command =
        app.add_subcommand("ledger", "show the warned-users ledger: who was warned, and with what");
    add_host_options(command, args->host, false);
    command->add_flag("--json", args->json, "print the entries as JSON");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
