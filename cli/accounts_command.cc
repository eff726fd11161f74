// zantok accounts import|export|list: the host's account database as CSV, a table or JSON.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "cli/common.h"
#include "runtime/bbs_import.h"
#include "runtime/keyed_store.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct AccountsArgs {
    HostOptions host;
    std::string file;
    std::string output;
    bool json = false;
};

void require_directory(const std::string& directory) {
    if (!fs::is_directory(directory))
        throw CommandFailed("no BBS directory " + terminal_text(directory));
}

// Reading commands must not create the database they are asked to show.
void require_accounts(const std::string& directory) {
    require_directory(directory);
    if (!fs::exists(fs::path(directory) / KeyedStore::account_file_name))
        throw CommandFailed(terminal_text(directory) + " holds no account database " +
                            KeyedStore::account_file_name + " (lay out a BBS with zantok init)");
}

void require_file(const std::string& file) {
    if (!fs::exists(file))
        throw CommandFailed("cannot read " + terminal_text(file) + ": no such file");
    if (!fs::is_regular_file(file))
        throw CommandFailed("cannot read " + terminal_text(file) + ": not a file");
}

void import_file(const AccountsArgs& args) {
    require_directory(args.host.directory);
    require_file(args.file);
    Runtime runtime(runtime_options(args.host));
    try {
        ImportResult result = import_accounts(runtime, args.file);
        std::cout << terminal_text(fs::path(args.file).filename().string()) << ": " << result.rows
                  << " accounts imported (" << result.added << " added, " << result.replaced
                  << " replaced)\n";
    } catch (const ImportRejected& rejected) {
        for (const auto& problem : rejected.problems()) std::cerr << problem << "\n";
        throw CommandFailed(terminal_text(fs::path(args.file).filename().string()) +
                            ": nothing was imported; " +
                            std::to_string(rejected.problems().size()) +
                            (rejected.problems().size() == 1 ? " problem" : " problems"));
    }
}

void export_file(const AccountsArgs& args) {
    require_accounts(args.host.directory);
    Runtime runtime(runtime_options(args.host));
    if (args.output.empty()) {
        if (isatty(STDOUT_FILENO)) {
            std::ostringstream text;
            export_accounts(runtime, text);
            std::cout << terminal_text(text.str(), true);
        } else {
            export_accounts(runtime, std::cout);
        }
        std::cout.flush();
        if (!std::cout)
            throw CommandFailed("cannot write the accounts to standard output");
        return;
    }
    // A failed export leaves no half-written file behind.
    fs::path partial = args.output + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        export_accounts(runtime, out);
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw CommandFailed("cannot write " + terminal_text(args.output));
        }
    }
    fs::rename(partial, args.output);
}

void print_table(const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& right) {
    std::vector<size_t> widths(header.size());
    for (size_t i = 0; i < header.size(); ++i) widths[i] = header[i].size();
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    auto print_row = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string pad(widths[i] - row[i].size(), ' ');
            line += i > 0 ? "  " : "";
            line += right[i] ? pad + row[i] : row[i] + pad;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << line << "\n";
    };
    print_row(header);
    for (const auto& row : rows) print_row(row);
}

void list_accounts(const AccountsArgs& args) {
    require_accounts(args.host.directory);
    Runtime runtime(runtime_options(args.host));
    std::vector<AccountFields> accounts = stored_accounts(runtime);
    if (args.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& account : accounts)
            list.push_back({{"user_id", account.user_id},
                            {"real_name", account.real_name},
                            {"class", account.class_name},
                            {"days_left", account.days_left},
                            {"credits", account.credits},
                            {"keys", account.keys},
                            {"time_today", account.time_today}});
        std::cout << list.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> rows;
    rows.reserve(accounts.size());
    for (const auto& account : accounts)
        rows.push_back({terminal_text(account.user_id), terminal_text(account.real_name),
                        terminal_text(account.class_name), std::to_string(account.days_left),
                        std::to_string(account.credits), std::to_string(account.time_today),
                        terminal_text(account.keys)});
    print_table({"USER-ID", "REAL NAME", "CLASS", "DAYS LEFT", "CREDITS", "SECONDS TODAY", "KEYS"},
                rows, {false, false, false, true, true, true, false});
    std::cout << accounts.size() << (accounts.size() == 1 ? " account\n" : " accounts\n");
}

CommandRegistration registration([](CLI::App& app) {
    CLI::App* accounts =
        app.add_subcommand("accounts", "import, export or list the host's accounts (accounts.dat)");
    accounts->require_subcommand(1);

    auto import_args = std::make_shared<AccountsArgs>();
    CLI::App* import = accounts->add_subcommand(
        "import",
        "store the accounts of a CSV file (user_id,real_name,class,days_left,credits,keys,"
        "time_today): all of them, or none when any row is bad");
    import->add_option("FILE", import_args->file, "the CSV file")->required();
    add_host_options(import, import_args->host, false);
    import->callback([import_args] { import_file(*import_args);
});

auto export_args = std::make_shared<AccountsArgs>();
CLI::App* export_command =
    accounts->add_subcommand("export", "write every account as CSV, in user-id order");
add_host_options(export_command, export_args->host, false);
export_command->add_option("--output", export_args->output,
                           "the file to write (standard output when not given)");
export_command->callback([export_args] { export_file(*export_args); });

auto list_args = std::make_shared<AccountsArgs>();
CLI::App* list = accounts->add_subcommand("list", "show every account, in user-id order");
add_host_options(list, list_args->host, false);
list->add_flag("--json", list_args->json, "a JSON array in place of the table");
list->callback([list_args] { list_accounts(*list_args); });
});

}  // namespace
}  // namespace zantok::cli
