// zantok accounts import|export|list|set|delete: the host's account database as CSV, a table or
// JSON, and one account at a time.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/key_command.h"
#include "cli/password_command.h"
#include "cli/record_change.h"
#include "cli/record_edit_text.h"
#include "cli/record_import_command.h"
#include "cli/record_json.h"
#include "cli/record_table_command.h"
#include "runtime/keyed_store.h"
#include "server/ssh_key_file.h"
#include "sysop/bbs_export.h"
#include "sysop/bbs_import.h"
#include "sysop/record_edit.h"

namespace zantok::cli {
namespace {

// Hands one JSON object per stored account to add and collects nothing here, so whoever passes add
// decides how the array is put together. accounts_verb gives this function to the shared table
// verb as json_records.
void account_objects(Runtime& runtime, const std::function<void(const nlohmann::json&)>& add) {
    for_each_stored_account(runtime,
                            [&](const AccountFields& account) { add(account_json(account)); });
}

// The cells must come in the order and number of the columns in accounts_verb, because they are
// matched by position. The texts go through terminal_text since they are bound for a terminal; the
// numbers are printed as stored, so a negative credit balance keeps its sign.
void account_rows(Runtime& runtime,
                  const std::function<void(const std::vector<std::string>&)>& add) {
    for_each_stored_account(runtime, [&](const AccountFields& account) {
        add({terminal_text(account.user_id), terminal_text(account.real_name),
             terminal_text(account.class_name), std::to_string(account.days_left),
             std::to_string(account.credits), std::to_string(account.time_today),
             terminal_text(account.keys)});
    });
}

// Describes accounts to the code that export and list share with the class database: the functions
// in this table are its way to the records. The initializers are designated, so they must stay in
// the order in which RecordTableVerb declares its members. The true beside a heading is set on the
// columns whose cells are numbers.
RecordTableVerb accounts_verb() {
    return {
        .name = "accounts",
        .one_record = "account",
        .help = "import, export, list, set or delete the host's accounts (accounts.dat)",
        .export_help = "write every account as CSV, in user-id order",
        .list_help = "show every account, in user-id order",
        .file_name = KeyedStore::account_file_name,
        .file_kind = "account database",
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

// The fields of an account as the edits name them: the CSV's columns, its texts quoted.
std::vector<FieldText> account_fields(const AccountFields& account) {
    // The order here is a contract with set_one, whose list of given flags is matched to these
    // fields by position: real_name, class, days_left, credits, keys, time_today. A field added or
    // moved here must be added or moved there as well. The keys are a list separated by spaces, so
    // the quotes show where that list ends within a line of several fields.
    return {{"real_name", quoted_whole(account.real_name)},
            {"class", terminal_text(account.class_name)},
            {"days_left", std::to_string(account.days_left)},
            {"credits", std::to_string(account.credits)},
            {"keys", quoted_whole(account.keys)},
            {"time_today", std::to_string(account.time_today)}};
}

// What the command line fills in for one set. The options are bound to these members by reference,
// so the object has to stay where it is from add_set_command until the callback has run.
struct SetArgs {
    HostOptions host;
    std::string user_id;
    AccountChanges changes;
    bool add = false;
};

// Asks whether an option was given, not what it holds: the members are optionals, so --credits 0
// counts as a change to make. A new field of AccountChanges has to be added here, or giving it
// alone would be refused as giving nothing.
bool any_given(const AccountChanges& c) {
    return c.real_name || c.class_name || c.days_left || c.credits || c.keys || c.time_today;
}

// Turns one set into a StoredChange by one of three ways out: the account was added, it already
// held the values, or it was changed. The lambda prints nothing itself; it returns the message
// and, where something was stored, the audit line.
void set_one(const SetArgs& args) {
    // Checked before run_record_change, so that a command with nothing to do fails as a usage
    // error without touching the board. With --add alone the command goes on, and set_account
    // decides whether an account can be made from no fields.
    if (!any_given(args.changes) && !args.add)
        throw UsageError(
            "give the fields to set: --real-name, --class, --days, --credits, --keys or "
            "--time-today");
    run_record_change(args.host, [&](Runtime& runtime) {
        AccountEdit edit;
        try {
            edit = set_account(runtime, args.user_id, args.changes,
                               args.add ? WhenMissing::add : WhenMissing::refuse);
        } catch (const EditRefused& refused) {
            // A refused edit becomes the command's own failure, with its reason worded by refusal.
            // The flag is false for a set and true for a deletion, as in delete_one.
            throw CommandFailed(refusal(refused, false));
        }
        // The user-id is taken from the record and not from the command line, where any letter
        // case will do, so that the message and the audit line name the account as it came out of
        // the edit.
        const std::string who = terminal_text(edit.after.user_id);
        const std::vector<FieldText> after = account_fields(edit.after);
        // No before means that the account was added. This return has to stay ahead of the
        // comparison below, which dereferences edit.before.
        if (!edit.before)
            return StoredChange{
                .message = who + ": added, with " + listed(after),
                .audit = StoredChange::AuditLine{"accounts set --add " + who, listed(after)}};
        // One flag per field, in the order of account_fields. With --credits 50 alone the list is
        // false, false, false, true, false, false, which picks the fourth field, credits. Two
        // flags swapped would report a field that the operator never named.
        const std::vector<bool> given = {
            args.changes.real_name.has_value(), args.changes.class_name.has_value(),
            args.changes.days_left.has_value(), args.changes.credits.has_value(),
            args.changes.keys.has_value(),      args.changes.time_today.has_value()};
        const std::string changes = changed(account_fields(*edit.before), after, given);
        // The values given were those already stored. The message lists just the given fields, and
        // no audit line is returned because nothing changed.
        if (!edit.written)
            return StoredChange{.message = who + ": nothing to store; it holds " +
                                           listed(after, given) + " already"};
        return StoredChange{.message = who + ": stored " + changes,
                            .audit = StoredChange::AuditLine{"accounts set " + who, changes}};
    });
}

struct DeleteArgs {
    HostOptions host;
    std::string user_id;
};

// Deletes the account with what belongs to it, then builds one text that serves both the message
// and the audit line, so the two cannot differ. For an account with a ledger entry, a password and
// two keys it ends in ", with its ledger entry and its password, and its 2 SSH keys".
void delete_one(const DeleteArgs& args) {
    // Comes before run_record_change, so that the directory and its account database are checked
    // before there is a Runtime to change them with.
    require_bbs_directory(args.host.directory, account_database());
    run_record_change(args.host, [&](Runtime& runtime) {
        AccountDeletion deletion;
        try {
            deletion = delete_account(runtime, args.user_id);
        } catch (const EditRefused& refused) {
            throw CommandFailed(refusal(refused, true));
        }
        const std::string who = terminal_text(deletion.account.user_id);
        std::string what = "(" + listed(account_fields(deletion.account)) + ")";
        if (deletion.ledger_entry && deletion.password)
            what += ", with its ledger entry and its password";
        else if (deletion.ledger_entry)
            what += ", with its ledger entry";
        else if (deletion.password)
            what += ", with its password";
        // A key left behind would let a later account of the same user-id in.
        const int keys =
            server::SshKeyFile(args.host.directory).remove_all(deletion.account.user_id);
        // The keys were removed after delete_account returned, so a refused deletion, which throws
        // above, leaves them in place. A count of 0 adds nothing to the text, 1 gives ", and its
        // SSH key" and 3 gives ", and its 3 SSH keys".
        if (keys > 0)
            what +=
                keys == 1 ? ", and its SSH key" : ", and its " + std::to_string(keys) + " SSH keys";
        return StoredChange{.message = who + ": deleted " + what,
                            .audit = StoredChange::AuditLine{"accounts delete " + who, what}};
    });
}

void add_set_command(CLI::App& accounts) {
    // Shared ownership because the options keep references into this object and parsing happens
    // after this function has returned; a local variable would be gone by then.
    auto args = std::make_shared<SetArgs>();
    CLI::App* set = accounts.add_subcommand(
        "set",
        "change the named fields of the account of USER, leaving the others as they are; with "
        "--add, add the account when there is none");
    set->add_option("USER", args->user_id, "the user-id of the account (any letter case)")
        ->required()
        ->type_name("");
    add_host_options(set, args->host, false);
    // A reference and not a copy: the options below write through it into the args that the
    // callback reads. An option left out leaves its optional empty, which is how set_one knows to
    // keep the stored value.
    AccountChanges& c = args->changes;
    set->add_option("--real-name", c.real_name, "the user's real name")->type_name("NAME");
    set->add_option("--class", c.class_name, "the account's class, one of the class database's")
        ->type_name("CLASS");
    set->add_option("--days", c.days_left, "days left in the class, 0 to 65535")->type_name("DAYS");
    set->add_option("--credits", c.credits, "credits, -2147483648 to 2147483647")
        ->type_name("CREDITS");
    set->add_option("--keys", c.keys, "the user's keys, separated by spaces: \"A B\"")
        ->type_name("KEYS");
    set->add_option("--time-today", c.time_today, "seconds on line today, 0 and up")
        ->type_name("SECONDS");
    set->add_flag("--add", args->add,
                  "add the account when there is none (it then needs --class; the fields not "
                  "given are empty or 0); an account that is there is changed as without it");
    // Captures the shared pointer by value, and this copy keeps args alive for as long as the
    // command exists.
    set->callback([args] { set_one(*args); });
}

void add_delete_command(CLI::App& accounts) {
    auto args = std::make_shared<DeleteArgs>();
    CLI::App* remove = accounts.add_subcommand(
        "delete",
        "delete the account of USER, with its entry in the warned-users ledger and its password");
    remove->add_option("USER", args->user_id, "the user-id of the account (any letter case)")
        ->required()
        ->type_name("");
    add_host_options(remove, args->host, false);
    remove->callback([args] { delete_one(*args); });
}

}  // namespace

// The import is added inside the callback, and the other verbs are added afterwards to the command
// that add_record_table_verb returns, so all of them end up under accounts.
void add_accounts_command(CLI::App& app) {
    CLI::App& accounts = add_record_table_verb(app, accounts_verb(), [](CLI::App& command) {
        add_record_import_command(
            command,
            {.name = "accounts",
             .help =
                 "store the accounts of a CSV file (user_id,real_name,class,days_left,credits,keys,"
                 "time_today), or of standard input for -: all of them, or none when any "
                 "row is bad",
             .import = import_accounts_from});
    });
    add_set_command(accounts);
    add_delete_command(accounts);
    add_password_command(accounts);
    add_key_command(accounts);
}
}  // namespace zantok::cli
