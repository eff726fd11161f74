// zantok classes import|export|list|set|delete: the host's class database bbsclas.dat as CSV, a
// table or JSON, and one class at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/record_change.h"
#include "cli/record_edit_text.h"
#include "cli/record_import_command.h"
#include "cli/record_json.h"
#include "cli/record_table_command.h"
#include "runtime/keyed_store.h"
#include "sysop/bbs_export.h"
#include "sysop/bbs_import.h"
#include "sysop/record_edit.h"

namespace zantok::cli {
namespace {

// The JSON side of the list: each stored class goes to add as one object, as it is read, and add
// decides where it goes.
void class_objects(Runtime& runtime, const std::function<void(const nlohmann::json&)>& add) {
    for_each_stored_class(runtime,
                          [&](const ClassFields& bbs_class) { add(class_json(bbs_class)); });
}

// A limit of -1 means no limit and is shown as "none". Other values are shown as numbers, so a
// limit of 0 minutes reads "0" and is not mistaken for no limit.
std::string limit_text(int16_t minutes) {
    return minutes == -1 ? "none" : std::to_string(minutes);
}

// The cells follow the columns of classes_verb by position. Special values are put in words for
// the reader: a class of 30 days without the credit bit, with 60 minutes per call and -1 per day,
// gives "30", "no", "60" and "none". The edits report the same values as plain numbers through
// class_fields.
void class_rows(Runtime& runtime, const std::function<void(const std::vector<std::string>&)>& add) {
    for_each_stored_class(runtime, [&](const ClassFields& bbs_class) {
        add({terminal_text(bbs_class.name),
             bbs_class.class_days == -1 ? "unlimited" : std::to_string(bbs_class.class_days),
             bbs_class.credit_bit ? "yes" : "no", limit_text(bbs_class.call_limit),
             limit_text(bbs_class.day_limit), terminal_text(bbs_class.keys)});
    });
}

// The class database's counterpart of accounts_verb, for the same shared export and list code. A
// column added here needs its cell in class_rows at the same place, or the headings and values
// part ways.
RecordTableVerb classes_verb() {
    return {
        .name = "classes",
        .one_record = "class",
        .help = "import, export, list, set or delete the host's account classes (bbsclas.dat)",
        .export_help = "write every class as CSV, in name order",
        .list_help = "show every class, in name order",
        .file_name = KeyedStore::class_file_name,
        .file_kind = "class database",
        .export_csv = export_classes,
        .json_records = class_objects,
        .table_rows = class_rows,
        .columns = {{"NAME"},
                    {"CLASS DAYS", true},
                    {"CREDIT BIT"},
                    {"MINUTES PER CALL", true},
                    {"MINUTES PER DAY", true},
                    {"KEYS"}},
    };
}

// The fields of a class as the edits name them: the CSV's columns and values, its keys quoted.
std::vector<FieldText> class_fields(const ClassFields& bbs_class) {
    // The order must match the given flags in set_one. The name is left out because the messages
    // put it in front. Values keep the form that the set options take, so no limit is -1 here and
    // not "none", and the credit bit is 1 or 0.
    return {{"class_days", std::to_string(bbs_class.class_days)},
            {"credit_bit", bbs_class.credit_bit ? "1" : "0"},
            {"call_limit", std::to_string(bbs_class.call_limit)},
            {"day_limit", std::to_string(bbs_class.day_limit)},
            {"keys", quoted_whole(bbs_class.keys)}};
}

// Bound to the options by reference, so it must outlive the parsing. In changes an empty optional
// means that the option was not given.
struct SetArgs {
    HostOptions host;
    std::string name;
    ClassChanges changes;
    bool add = false;
};

// Tests for presence and not for value, so --credit-bit 0 and --call-limit 0 are changes like any
// other. A new field of ClassChanges must be named here too.
bool any_given(const ClassChanges& c) {
    return c.class_days || c.credit_bit || c.call_limit || c.day_limit || c.keys;
}

// Runs set_class inside run_record_change and words the outcome from the edit it gets back: no
// before means added, not written means that the values were there already, and anything else is a
// change. Just the first and the last return an audit line.
void set_one(const SetArgs& args) {
    // Refused before the board is touched. --add with no fields is let through, because a class
    // can be made from its name and the defaults alone.
    if (!any_given(args.changes) && !args.add)
        throw UsageError(
            "give the fields to set: --class-days, --credit-bit, --call-limit, --day-limit or "
            "--keys");
    run_record_change(args.host, [&](Runtime& runtime) {
        ClassEdit edit;
        try {
            edit = set_class(runtime, args.name, args.changes,
                             args.add ? WhenMissing::add : WhenMissing::refuse);
        } catch (const EditRefused& refused) {
            throw CommandFailed(refusal(refused, false));
        }
        // The message says "class" before the name, while the audit lines use the bare name after
        // "classes set", in the form of the command. Both take the name from the edited record,
        // since the command line may spell it in another letter case.
        const std::string which = "class " + terminal_text(edit.after.name);
        const std::vector<FieldText> after = class_fields(edit.after);
        // The whole of a new class is listed, not just the fields given, so that the defaults it
        // got can be seen. Returning here also guards the use of *edit.before further down.
        if (!edit.before)
            return StoredChange{
                .message = which + ": added, with " + listed(after),
                .audit = StoredChange::AuditLine{
                    "classes set --add " + terminal_text(edit.after.name), listed(after)}};
        // Flags in the order of class_fields. With --day-limit 90 alone just the fourth is true,
        // so the report is confined to day_limit; a flag out of place would describe another
        // field.
        const std::vector<bool> given = {
            args.changes.class_days.has_value(), args.changes.credit_bit.has_value(),
            args.changes.call_limit.has_value(), args.changes.day_limit.has_value(),
            args.changes.keys.has_value()};
        const std::string changes = changed(class_fields(*edit.before), after, given);
        // Nothing was stored, so there is no audit line, and the message repeats the given fields
        // with the values they hold.
        if (!edit.written)
            return StoredChange{.message = which + ": nothing to store; it holds " +
                                           listed(after, given) + " already"};
        return StoredChange{.message = which + ": stored " + changes,
                            .audit = StoredChange::AuditLine{
                                "classes set " + terminal_text(edit.after.name), changes}};
    });
}

struct DeleteArgs {
    HostOptions host;
    std::string name;
};

void delete_one(const DeleteArgs& args) {
    // Names the file to look for together with the words for it in a message. It stands before
    // run_record_change, so a directory without a class database is dealt with before a deletion
    // is tried.
    require_bbs_directory(args.host.directory, {"class database", KeyedStore::class_file_name});
    run_record_change(args.host, [&](Runtime& runtime) {
        ClassFields deleted;
        try {
            // Gives back the class as it was, which is the last chance to see its values: the
            // message and the audit line below are made from this copy. A class that still has
            // accounts in it is refused, and the refusal leaves as a CommandFailed.
            deleted = delete_class(runtime, args.name);
        } catch (const EditRefused& refused) {
            throw CommandFailed(refusal(refused, true));
        }
        // The audit line keeps the deleted values in the form that classes set takes, so the trail
        // shows what the class held.
        const std::string what = "(" + listed(class_fields(deleted)) + ")";
        return StoredChange{.message = "class " + terminal_text(deleted.name) + ": deleted " + what,
                            .audit = StoredChange::AuditLine{
                                "classes delete " + terminal_text(deleted.name), what}};
    });
}

void add_set_command(CLI::App& classes) {
    // Owned jointly by this function and the callback: the options store references into it, and
    // they are filled in after this function has returned.
    auto args = std::make_shared<SetArgs>();
    CLI::App* set = classes.add_subcommand(
        "set",
        "change the named fields of the class NAME, leaving the others as they are; with --add, "
        "add the class when there is none");
    set->add_option("NAME", args->name, "the name of the class (any letter case)")
        ->required()
        ->type_name("");
    add_host_options(set, args->host, false);
    // An alias for the changes inside args; a copy would leave set_one with no fields to see.
    ClassChanges& c = args->changes;
    set->add_option(
           "--class-days", c.class_days,
           "the class's days, -32768 to 32767; -1: its days never run out, and its users get "
           "no day warning")
        ->type_name("DAYS");
    set->add_option(
           "--credit-bit", c.credit_bit,
           "1: its users get a credit warning only when the module warns credit-bit classes "
           "(option 10); else 0")
        ->type_name("0|1");
    set->add_option("--call-limit", c.call_limit, "minutes per call, -1 for none")
        ->type_name("MINUTES");
    set->add_option("--day-limit", c.day_limit, "minutes per day, -1 for none")
        ->type_name("MINUTES");
    set->add_option("--keys", c.keys, "the keys the class grants, separated by spaces: \"A B\"")
        ->type_name("KEYS");
    set->add_flag("--add", args->add,
                  "add the class when there is none (the fields not given are 0, or -1 for the "
                  "limits); a class that is there is changed as without it");
    set->callback([args] { set_one(*args); });
}

void add_delete_command(CLI::App& classes) {
    auto args = std::make_shared<DeleteArgs>();
    CLI::App* remove =
        classes.add_subcommand("delete", "delete the class NAME; refused while accounts are in it");
    remove->add_option("NAME", args->name, "the name of the class (any letter case)")
        ->required()
        ->type_name("");
    add_host_options(remove, args->host, false);
    // The pointer is captured by value, so args lives on with the command until the deletion has
    // run.
    remove->callback([args] { delete_one(*args); });
}

}  // namespace

// Builds the common verbs from classes_verb, adds the import through the callback, and then hangs
// set and delete on the command that comes back. Unlike accounts, classes have no password or key
// verbs.
void add_classes_command(CLI::App& app) {
    CLI::App& classes = add_record_table_verb(app, classes_verb(), [](CLI::App& command) {
        add_record_import_command(
            command,
            {.name = "classes",
             .help = "store the classes of a CSV file (name,class_days,credit_bit,call_limit,"
                     "day_limit,keys), or of standard input for -: all of them, or none when "
                     "any row is bad",
             .import = import_classes_from});
    });
    add_set_command(classes);
    add_delete_command(classes);
}
}  // namespace zantok::cli
