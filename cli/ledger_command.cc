// zantok ledger: the warned-users ledger zantok.dat, one entry a line, or as JSON.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
#include "cli/letter_output.h"
#include "cli/text_table.h"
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

using EntryVisit = std::function<void(const LedgerEntry&)>;

// Hands work a walk over the stored entries in user-id order, one entry at a time. Every walk
// lies within one read of the ledger, so each sees the same entries. No walk when there is no
// ledger: neither it nor the account database is created just to show that it is empty.
void read_ledger(const HostOptions& host,
                 const std::function<void(const std::function<void(const EntryVisit&)>&)>& work) {
    if (!fs::exists(fs::path(host.directory) / ledger_layout::file_name) ||
        !fs::exists(fs::path(host.directory) / KeyedStore::account_file_name))
        return;
    Runtime runtime(runtime_options(host));
    KeyedStore& store = runtime.store();
    DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
    work([&](const EntryVisit& visit) {
        store.for_each(ledger, [&](const uint8_t* record) { visit(decode_ledger_entry(record)); });
    });
    store.close(ledger);
}

// The same headings as the accounts' listing for the same fields.
TextTable ledger_table() {
    return TextTable({{"USER-ID"}, {"CLASS"}, {"DAYS LEFT", true}, {"CREDITS", true}});
}

std::vector<std::string> entry_row(const LedgerEntry& entry) {
    return {terminal_text(entry.user_id), terminal_text(entry.class_name),
            std::to_string(entry.days_left), std::to_string(entry.credits)};
}

// Each entry is printed as it is read, so that a ledger of any size takes the room of one entry;
// the table is read twice, once for its column widths and once to print it.
void run(const LedgerArgs& args) {
    require_bbs_directory(args.host.directory);
    if (args.json) {
        JsonArrayOutput list(std::cout);
        read_ledger(args.host, [&](const auto& walk) {
            walk([&](const LedgerEntry& entry) {
                list.add(ledger_entry_json(entry));
                still_writing();
            });
        });
        list.finish();
    } else {
        int64_t shown = 0;
        read_ledger(args.host, [&](const auto& walk) {
            TextTable table = ledger_table();
            walk([&](const LedgerEntry& entry) { table.measure(entry_row(entry)); });
            walk([&](const LedgerEntry& entry) {
                if (shown++ == 0)
                    std::cout << table.heading_line() << "\n";
                std::cout << table.line(entry_row(entry)) << "\n";
                still_writing();
            });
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
