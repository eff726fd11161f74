// zantok explain: why a user is or is not warned tonight, with the module's own verdict.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/letter_output.h"
#include "cli/reason_text.h"
#include "cli/rule_standing.h"
#include "runtime/keyed_store.h"
#include "runtime/module_session.h"
#include "runtime/prompt_catalogue.h"
#include "runtime/records.h"
#include "sysop/night_report.h"
#include "sysop/preview.h"
#include "sysop/reason_telling_host.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

// The arguments pass through two stages: read_inputs gathers the stored values from the real BBS,
// then preview_night rebuilds a BBS of one user from them and runs the night there. The verdict
// comes from that night; the inputs are there to explain it.
struct ExplainArgs {
    std::string user;
    HostOptions host;
    bool json = false;
};

// What the night looks at for this user, as stored.
struct Inputs {
    // The raw record is kept beside its decoded fields, so that the scratch BBS receives the same
    // bytes the real one holds, including whatever the decoded fields leave out.
    RecordBytes account;
    AccountFields fields;
    // Empty when there is no class database or when no class in it bears the account's class name.
    std::optional<ClassFields> bbs_class;
    std::vector<RecordBytes> classes;
    uint16_t day_threshold = 0;
    int32_t credit_threshold = 0;
    bool warn_credit_bit_classes = false;
    bool warn_every_night = false;
    std::string exempt_key;
    std::optional<RecordBytes> ledger_entry;
};

// The runtime on the real BBS is local to this function, so it is gone before the scratch night
// begins. Everything returned is a copy that needs no open database.
Inputs read_inputs(const ExplainArgs& args) {
    Inputs inputs;
    Runtime runtime(runtime_options(args.host));
    KeyedStore& store = runtime.store();
    // An unknown user ends the verb here, before a scratch directory is made or the module is
    // loaded.
    auto account = store.find(store.account_database(), args.user);
    if (!account)
        throw CommandFailed("no user " + terminal_text(args.user) + " in " +
                            terminal_text(args.host.directory));
    inputs.account = *account;
    inputs.fields = decode_account(account->data());

    // The file is looked for first, so that explaining an account does not bring a class database
    // into being. Without one, classes stays empty and bbs_class unset.
    if (fs::exists(fs::path(args.host.directory) / KeyedStore::class_file_name)) {
        store.for_each(store.class_database(), [&](const uint8_t* record) {
            // The record pointer is handed to the callback for one class at a time, so its bytes
            // are copied out. All classes are kept, not just the user's, because the scratch BBS
            // gets the full set.
            inputs.classes.emplace_back(record, record + class_layout::size);
            ClassFields fields = decode_class(record);
            // Names are compared by the runtime's own texts_equal and not by ==, so its idea of
            // equal names decides. Should several classes match, the last one visited stays.
            if (runtime.texts_equal(fields.name.c_str(), inputs.fields.class_name.c_str()) == 1)
                inputs.bbs_class = fields;
        });
    }

    // The settings as the module reads them at start-up, through the same catalogue.
    PromptCatalogue& prompts = runtime.prompts();
    // The numbers passed to the catalogue are option numbers: 2 is the exemption key, 5 the credit
    // threshold, 8 the day threshold, and 10 and 11 the yes/no options. print_text shows the same
    // numbers, so a change here needs one there. The reads must stay between open and close.
    PromptFileHandle file = prompts.open("ZANTOK.MCV");
    inputs.exempt_key = prompts.lasting_text(2);
    inputs.credit_threshold = prompts.long_number(5, 0, 20000000);
    // The range asked for, 0 to 1000, fits in uint16_t, so the cast loses nothing for a value
    // within it.
    inputs.day_threshold = static_cast<uint16_t>(prompts.number(8, 0, 1000));
    inputs.warn_credit_bit_classes = prompts.yes_no(10) == 1;
    inputs.warn_every_night = prompts.yes_no(11) == 1;
    prompts.close(file);

    if (fs::exists(fs::path(args.host.directory) / ledger_layout::file_name)) {
        DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
        // The ledger is searched by the user-id stored in the account and not by the one typed on
        // the command line, so the spelling typed does not matter for this lookup.
        inputs.ledger_entry = store.find(ledger, inputs.fields.user_id);
        store.close(ledger);
    }
    return inputs;
}

// The module's session on the scratch BBS, and the host it runs through.
struct ScratchNight {
    // The host is built on the session's runtime, so the session comes first: members are
    // destroyed in reverse order, and the host goes before the runtime it refers to.
    std::unique_ptr<ModuleSession> session;
    std::unique_ptr<ReasonTellingHost> reasons;
};

// A BBS of this one user: the prompt file, the module description, the letter files, every
// class, the account and its ledger entry. The night there is the module's verdict, and tells
// why: the module runs through a ReasonTellingHost, so that its letter is the board's own and
// says which rule made it due.
NightReport preview_night(const ExplainArgs& args, const Inputs& inputs,
                          const ScratchDirectory& scratch, ScratchNight& night) {
    copy_bbs_files(args.host.directory, scratch.path(), {"ZANTOK.MCV", "ZANTOK.MDF"}, {".LOW"});
    RuntimeOptions options = runtime_options(args.host);
    // Only the directory is redirected. The date and time given for the real BBS still apply, so
    // the scratch night falls on the same day.
    options.directory = scratch.path();
    {
        // This runtime lives only to fill the databases. The block ends it before the session
        // opens the same directory with a runtime of its own.
        Runtime runtime(options);
        KeyedStore& store = runtime.store();
        store.put(store.account_database(), inputs.account);
        // With no classes to store, the class database is not even asked for, so the scratch BBS
        // lacks one just as the real BBS may.
        if (!inputs.classes.empty()) {
            DatabaseHandle classes = store.class_database();
            for (const auto& record : inputs.classes) store.put(classes, record);
        }
        if (inputs.ledger_entry) {
            DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
            store.put(ledger, *inputs.ledger_entry);
            store.close(ledger);
        }
        // The records must be committed before the block ends, since the session reads them
        // through a different runtime.
        store.commit();
    }
    // The scratch copy is private, and the BBS itself is only read: no lock is taken.
    night.session =
        std::make_unique<ModuleSession>(options, module_library_path(), SessionLock::left_to_owner);
    // One ReasonTellingHost serves both steps: the module is started through it, and the night's
    // options point to it, so what it hears from the module can be attached to the verdicts.
    night.reasons = std::make_unique<ReasonTellingHost>(night.session->runtime());
    night.session->start(night.reasons.get());
    NightOptions told;
    told.reasons = night.reasons.get();
    NightReport report = run_night(night.session->runtime(), told);
    // The module is shut down here, but the session object stays in night, because the caller
    // still needs its runtime to show the letter.
    night.session->shutdown();
    return report;
}

// The user's own verdict of the night, when it gave one: the scratch BBS holds this one account,
// so a night that gives none found the user not due.
const UserVerdict* user_verdict(const NightReport& report) {
    // The pointer leads into the report, so the report must stay alive and unchanged while the
    // verdict is in use. Null stands for not due in all the functions below.
    return report.verdicts.empty() ? nullptr : &report.verdicts.front();
}

// The verdict's name in the JSON, "not_due" when the night gave none.
const char* verdict_name(const UserVerdict* verdict) {
    return verdict != nullptr ? verdict_kind_name(verdict->kind) : "not_due";
}

// What the rules look at for this user, as the module reads them.
RuleInputs rule_inputs(const Inputs& inputs) {
    RuleInputs rules;
    rules.credits = inputs.fields.credits;
    rules.days_left = inputs.fields.days_left;
    rules.credit_threshold = inputs.credit_threshold;
    rules.day_threshold = inputs.day_threshold;
    rules.warn_credit_bit_classes = inputs.warn_credit_bit_classes;
    // The name is made fit for a terminal at this point because print_text writes the standing
    // texts built from these inputs without passing them through terminal_text again.
    rules.class_name = terminal_text(inputs.fields.class_name);
    // With no matching class, credit_bit and days_never_run_out keep the defaults of RuleInputs.
    // Otherwise a class_days of -1 means the days never run out, while 30, for example, leaves the
    // flag false.
    if (inputs.bbs_class) {
        rules.credit_bit = inputs.bbs_class->credit_bit;
        rules.days_never_run_out = inputs.bbs_class->class_days == -1;
    }
    return rules;
}

// Which rules the module's night found held: a user it gave no verdict was judged and found
// clear of both; an exempt one was never judged.
RulesHeld rules_held(const UserVerdict* verdict) {
    RulesHeld held;
    if (verdict == nullptr)
        return held;
    // A rule counts as held only if the reasons were told. For example, a letter with told and
    // credits true but days false gives applied and credits true, days false. An exempt verdict
    // gives applied false.
    held.applied = verdict->kind != VerdictKind::exempt;
    held.credits = verdict->reasons.told && verdict->reasons.credits;
    held.days = verdict->reasons.told && verdict->reasons.days;
    return held;
}

struct Standings {
    RuleStanding credits;
    RuleStanding days;
};

// The stored values and the night's findings are joined here for both output forms, so the text
// and the JSON describe the rules from the same standings.
Standings standings(const Inputs& inputs, const UserVerdict* verdict) {
    const RuleInputs rules = rule_inputs(inputs);
    const RulesHeld held = rules_held(verdict);
    return {credit_rule_standing(rules, held), day_rule_standing(rules, held)};
}

std::string verdict_text(const UserVerdict* verdict, const Standings& rules) {
    // The standings matter for this case alone; each other verdict has a fixed sentence.
    if (verdict == nullptr)
        return "not due: " + not_due_text(rules.credits, rules.days);
    switch (verdict->kind) {
        case VerdictKind::exempt:
            // An exemption can come from the class or from the account's own keys. The two are
            // worded apart because a sysop would have to change a different record to end it.
            if (verdict->key_holder == KeyHolder::class_keys)
                return "exempt: the user's class grants the exemption key, so the night skips "
                       "the account and leaves its ledger entry alone";
            return "exempt: the user holds the exemption key among the account's own keys, so "
                   "the night skips the account and leaves its ledger entry alone";
        case VerdictKind::letter:
            return "warned: this letter would be sent tonight";
        case VerdictKind::held_back:
            return "held back: a rule holds, but the ledger entry of an earlier letter holds the "
                   "letter back until the days or credits rise again or the class changes";
        case VerdictKind::refused:
            return "due, but the mail service's address check refused the letter";
    }
    // Reached only by a kind outside the cases above. The switch has no default, so compilers that
    // warn about unhandled enumerators can point out a newly added kind.
    return "";
}

// Both output forms ask this before taking report.letters.front(), which would be undefined on an
// empty list. A refused or held-back verdict therefore shows no letter.
bool is_letter(const UserVerdict* verdict) {
    return verdict != nullptr && verdict->kind == VerdictKind::letter;
}

const char* yes_no(bool value) {
    return value ? "yes" : "no";
}

// Each yes/no option says what it does with the value it has.
const char* credit_bit_option_text(bool warn_credit_bit_classes) {
    return warn_credit_bit_classes ? "yes: the credit rule covers classes with the credit bit too"
                                   : "no: the credit rule leaves out classes with the credit bit";
}

const char* every_night_option_text(bool warn_every_night) {
    return warn_every_night ? "yes: a letter every night while a rule holds (no ledger entry)"
                            : "no: one letter, then none while the ledger remembers it";
}

// Where the exemption key was found, as the module's key test heard it.
std::string key_held_text(const UserVerdict* verdict) {
    // A user who is not due and one with any verdict but exempt both read as not holding the key,
    // since the answer follows the night's verdict and not a key lookup of its own.
    if (verdict == nullptr || verdict->kind != VerdictKind::exempt)
        return "not held";
    if (verdict->key_holder == KeyHolder::class_keys)
        return "granted by class " + terminal_text(verdict->class_name);
    return "held among the account's own keys";
}

void print_text(Runtime& runtime, const Inputs& inputs, const NightReport& report) {
    const AccountFields& a = inputs.fields;
    // The opening line, the rules and the key line all draw on this one verdict, so they cannot
    // contradict each other about why the user is or is not warned.
    const UserVerdict* told = user_verdict(report);
    const Standings rules = standings(inputs, told);
    std::ostream& out = std::cout;
    out << terminal_text(a.user_id) << ": " << verdict_text(told, rules) << ".\n";
    if (told != nullptr)
        out << "Why: " << verdict_reason_text(*told) << ".\n";
    out << "Rules:\n"
        << "  credit rule:    " << standing_text(rules.credits) << "\n"
        << "  day rule:       " << standing_text(rules.days) << "\n";
    out << "Inputs:\n"
        << "  account:        class " << terminal_text(a.class_name) << ", " << a.days_left
        << " days left, " << a.credits << " credits\n";
    // The class's name goes after the label, as the account's does, so that its value starts
    // in the same column as the others' whatever the name's length.
    if (inputs.bbs_class)
        out << "  class:          " << terminal_text(inputs.bbs_class->name) << ", class_days "
            << inputs.bbs_class->class_days
            << (inputs.bbs_class->class_days == -1 ? " (days never run out)" : "")
            << ", credit bit " << yes_no(inputs.bbs_class->credit_bit) << "\n";
    else
        out << "  class:          " << terminal_text(a.class_name) << ", not in "
            << KeyedStore::class_file_name << "\n";
    out << "  thresholds:     days " << inputs.day_threshold << " (option 8), credits "
        << inputs.credit_threshold << " (option 5); 0 turns a rule off\n"
        << "  option 10:      " << credit_bit_option_text(inputs.warn_credit_bit_classes) << "\n"
        << "  option 11:      " << every_night_option_text(inputs.warn_every_night) << "\n"
        << "  exemption key:  " << terminal_text(inputs.exempt_key) << " (option 2), "
        << key_held_text(told) << "\n";
    // This is the entry as it stood on the real BBS before the night. The lines after it tell what
    // the night did to the scratch ledger, so an entry can be shown here and then as forgotten.
    if (inputs.ledger_entry)
        out << "  ledger entry:   "
            << ledger_entry_line(decode_ledger_entry(inputs.ledger_entry->data())) << "\n";
    else
        out << "  ledger entry:   none\n";
    for (const auto& entry : report.ledger_removed)
        out << "Tonight the ledger entry is forgotten (" << ledger_entry_line(entry) << ").\n";
    for (const auto& entry : report.ledger_added)
        out << "Tonight a ledger entry is stored (" << ledger_entry_line(entry) << ").\n";
    if (is_letter(told)) {
        out << "\n";
        // Taking the first letter is enough, as the scratch BBS has a single account.
        print_letter(out, runtime, report.letters.front());
    }
}

nlohmann::json inputs_json(const Inputs& inputs) {
    const AccountFields& a = inputs.fields;
    // Class and ledger entry start as null and are replaced below when present, so a reader of the
    // JSON finds the same keys for every user. Names go in as stored, without the terminal_text
    // that the printed form applies.
    nlohmann::json result = {
        {"user_id", a.user_id},
        {"account", {{"class", a.class_name}, {"days_left", a.days_left}, {"credits", a.credits}}},
        {"class", nullptr},
        {"day_threshold", inputs.day_threshold},
        {"credit_threshold", inputs.credit_threshold},
        {"warn_credit_bit_classes", inputs.warn_credit_bit_classes},
        {"warn_every_night", inputs.warn_every_night},
        {"exempt_key", inputs.exempt_key},
        {"ledger_entry", nullptr},
    };
    if (inputs.bbs_class)
        result["class"] = {{"name", inputs.bbs_class->name},
                           {"class_days", inputs.bbs_class->class_days},
                           {"credit_bit", inputs.bbs_class->credit_bit}};
    if (inputs.ledger_entry)
        result["ledger_entry"] =
            ledger_entry_json(decode_ledger_entry(inputs.ledger_entry->data()));
    return result;
}

void run(const ExplainArgs& args) {
    require_bbs_directory(args.host.directory, account_database());
    Inputs inputs = read_inputs(args);

    // The order of these declarations matters: locals are destroyed in reverse, so the session and
    // its runtime go before the scratch directory they work in. The report comes after both and is
    // gone first, along with the verdict pointer's target.
    ScratchDirectory scratch;
    ScratchNight night;
    NightReport report = preview_night(args, inputs, scratch, night);
    const UserVerdict* told = user_verdict(report);
    Runtime& runtime = night.session->runtime();

    if (args.json) {
        nlohmann::json result = inputs_json(inputs);
        const bool exempt = told != nullptr && told->kind == VerdictKind::exempt;
        result["holds_exempt_key"] = exempt;
        // Null unless the verdict is exempt, as a key holder has a meaning only then. The explicit
        // json on one side gives both branches of the conditional a common type.
        result["key_holder"] = exempt ? nlohmann::json(key_holder_name(told->key_holder)) : nullptr;
        result["reasons"] = told != nullptr ? reasons_json(told->reasons) : nlohmann::json::array();
        const Standings rules = standings(inputs, told);
        result["rules"] = {{"credits", standing_json(rules.credits)},
                           {"days", standing_json(rules.days)}};
        result["verdict"] = verdict_name(told);
        result["letter"] = is_letter(told) ? letter_json(runtime, report.letters.front()) : nullptr;
        // Starting from an explicit array makes an empty list print as [], where a
        // default-constructed json value would print as null.
        nlohmann::json removed = nlohmann::json::array();
        for (const auto& entry : report.ledger_removed) removed.push_back(ledger_entry_json(entry));
        nlohmann::json added = nlohmann::json::array();
        for (const auto& entry : report.ledger_added) added.push_back(ledger_entry_json(entry));
        result["ledger_removed"] = removed;
        result["ledger_added"] = added;
        print_json(std::cout, result);
    } else {
        print_text(runtime, inputs, report);
    }
    // Buffered text may fail only when it is flushed, for example on a full disk. Flushing before
    // the stream is tested turns such a loss into a failed command instead of a silent success.
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed("cannot write the explanation to standard output");
}

}  // namespace

void add_explain_command(CLI::App& app) {
    // The options write into this shared struct during the parse and the callback holds a copy of
    // the pointer, so the arguments outlive this function. Without --json the flag stays false and
    // the text form is printed.
    auto args = std::make_shared<ExplainArgs>();
    CLI::App* command = app.add_subcommand(
        "explain", "why a user is or is not warned tonight, with the letter the night would send");
    command->add_option("user", args->user, "the user-id")->required()->type_name("");
    add_host_options(command, args->host);
    command->add_flag("--json", args->json, "print the explanation as JSON");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
