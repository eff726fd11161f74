// zantok ledger: the warned-users ledger zantok.dat, one entry a line, or as JSON.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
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

void still_writing() {
    if (!std::cout)
        throw CommandFailed("cannot write the ledger to standard output");
}

// Hands visit each stored entry in user-id order, one at a time.
void for_each_entry(const HostOptions& host, const std::function<void(const LedgerEntry&)>& visit) {
    // Neither the ledger nor the account database is created just to show that it is empty.
    if (!fs::exists(fs::path(host.directory) / ledger_layout::file_name) ||
        !fs::exists(fs::path(host.directory) / KeyedStore::account_file_name))
        return;
    Runtime runtime(runtime_options(host));
    KeyedStore& store = runtime.store();
    DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
    store.for_each(ledger, [&](const uint8_t* record) { visit(decode_ledger_entry(record)); });
    store.close(ledger);
}

// Each entry is printed as it is read, so that a ledger of any size takes the room of one entry.
void run(const LedgerArgs& args) {
    require_bbs_directory(args.host.directory);
    if (args.json) {
        JsonArrayOutput list(std::cout);
        for_each_entry(args.host, [&](const LedgerEntry& entry) {
            list.add(ledger_entry_json(entry));
            still_writing();
        });
        list.finish();
    } else {
        int64_t shown = 0;
        for_each_entry(args.host, [&](const LedgerEntry& entry) {
            char line[128];
            if (shown++ == 0) {
                std::snprintf(line, sizeof line, "%-29s  %-15s  %5s  %11s\n", "user_id", "class",
                              "days", "credits");
                std::cout << line;
            }
            std::snprintf(line, sizeof line, "%-29s  %-15s  %5u  %11d\n",
                          terminal_text(entry.user_id).c_str(),
                          terminal_text(entry.class_name).c_str(),
                          static_cast<unsigned>(entry.days_left), static_cast<int>(entry.credits));
            std::cout << line;
            still_writing();
        });
        if (shown == 0)
            std::cout << "The ledger is empty.\n";
    }
    std::cout.flush();
    still_writing();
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
