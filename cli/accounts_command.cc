// zantok accounts import|export|list: the host's account database as CSV, a table or JSON.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/password_command.h"
#include "cli/record_table_command.h"
#include "runtime/keyed_store.h"
#include "sysop/bbs_import.h"

namespace zantok::cli {
namespace {

void account_objects(Runtime& runtime, const std::function<void(const nlohmann::json&)>& add) {
    for_each_stored_account(runtime, [&](const AccountFields& account) {
        add({{"user_id", account.user_id},
             {"real_name", account.real_name},
             {"class", account.class_name},
             {"days_left", account.days_left},
             {"credits", account.credits},
             {"keys", account.keys},
             {"time_today", account.time_today}});
    });
}

void account_rows(Runtime& runtime,
                  const std::function<void(const std::vector<std::string>&)>& add) {
    for_each_stored_account(runtime, [&](const AccountFields& account) {
        add({terminal_text(account.user_id), terminal_text(account.real_name),
             terminal_text(account.class_name), std::to_string(account.days_left),
             std::to_string(account.credits), std::to_string(account.time_today),
             terminal_text(account.keys)});
    });
}

RecordTableVerb accounts_verb() {
    return {
        .name = "accounts",
        .one_record = "account",
        .help = "import, export or list the host's accounts (accounts.dat)",
        .import_help =
            "store the accounts of a CSV file (user_id,real_name,class,days_left,"
            "credits,keys,time_today): all of them, or none when any row is bad",
        .export_help = "write every account as CSV, in user-id order",
        .list_help = "show every account, in user-id order",
        .file_name = KeyedStore::account_file_name,
        .file_kind = "account database",
        .import = import_accounts,
        .export_csv = export_accounts,
        .json_records = account_objects,
        .table_rows = account_rows,
        .columns = {{"USER-ID"},
                    {"REAL NAME"},
                    {"CLASS"},
                    {"DAYS LEFT", true},
                    {"CREDITS", true},
                    {"SECONDS TODAY", true},
                    {"KEYS"}},
    };
}

}  // namespace

void add_accounts_command(CLI::App& app) {
    add_record_table_verb(app, accounts_verb());
    add_password_command(*app.get_subcommand("accounts"));
}
}  // namespace zantok::cli
