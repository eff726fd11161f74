// zantok init: lays out a board in a directory: the demo board (with generated accounts on
// request), an empty board, or one from another board taken as a template.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/board_sources.h"
#include "cli/commands.h"
#include "cli/common.h"
#include "cli/init_undo.h"
#include "cli/option_checks.h"
#include "runtime/bbs_lock.h"
#include "runtime/credentials.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/nights_under_way.h"
#include "runtime/sqlite_side_files.h"
#include "server/ssh_host_key.h"
#include "server/ssh_key_file.h"
#include "sysop/bbs_export.h"
#include "sysop/bbs_import.h"
#include "sysop/demo_accounts.h"
#include "sysop/import_rows.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct InitArgs {
    std::string directory;
    bool force = false;
    bool empty = false;
    std::string from;
    int64_t accounts = 0;
    uint64_t seed = 1;
};

// What a BBS keeps between runs and --force replaces: its setup (the prompt file, module
// description, host texts and letter files, so that no letter file of the board replaced goes into
// the new board's letters), the keyed files with SQLite's side files (a super-journal of the
// target's too, whose name is its own each time), the mail store, the record of kept nights, the
// credentials and the callers' SSH keys (a password or a key belongs to an account of the BBS
// replaced; kept, it would let the old board's caller in as the new board's user of the same
// user-id), the delivery log and the audit trail. The SSH host key stays: it is the host's, and
// callers' clients know the board by it. A journal left beside a replaced file must go with it, or
// the next open would play it back into the new one.
std::vector<std::string> replaced_files(const fs::path& target) {
    std::vector<std::string> names;
    for (const char* keyed :
         {"accounts.dat", "bbsclas.dat", "zantok.dat", "mail.dat", kept_nights_file_name,
          Credentials::file_name, server::SshKeyFile::file_name}) {
        names.push_back(keyed);
        for (std::string& side : sqlite_side_file_names(keyed)) names.push_back(std::move(side));
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target, error))
        if (std::string name = entry.path().filename().string();
            sqlite_side_file_kind(name) == SqliteSideFile::super_journal || is_setup_file(name) ||
            name.starts_with(night_marker_prefix))
            names.push_back(std::move(name));
    names.push_back("ZANTOK.LOG");
    names.push_back("AUDIT.LOG");
    return names;
}

// The keyed files that laying out a board writes into.
bool written_in_place(const std::string& name) {
    return name.starts_with(KeyedStore::account_file_name) ||
           name.starts_with(KeyedStore::class_file_name);
}

BoardSource chosen_source(const InitArgs& args) {
    if (args.empty)
        return empty_board();
    if (!args.from.empty())
        return template_board(args.from, args.directory);
    return demo_board();
}

// The first line of the report, which says which board was made.
std::string made(const BoardSource& source, const std::string& shown_target) {
    switch (source.kind) {
        case BoardKind::empty:
            return "Laid out an empty board in " + shown_target;
        case BoardKind::from_template:
            return "Laid out " + shown_target + " from the template " +
                   terminal_text(source.directory.string());
        case BoardKind::demo:
            break;
    }
    return "Laid out the demo board in " + shown_target;
}

// what names the file in the refusal: "the demo's accounts.csv".
template <typename Import>
ImportResult import_or_fail(Import import, Runtime& runtime, const fs::path& file,
                            const std::string& what) {
    try {
        return import(runtime, file);
    } catch (const ImportRejected& rejected) {
        for (const auto& problem : rejected.problems()) std::cerr << problem << "\n";
        throw CommandFailed(what + " refused; nothing was laid out");
    }
}

void report_generated(std::ostream& report, const GeneratedMix& mix, const InitArgs& args,
                      const DemoThresholds& thresholds) {
    report << "  generated " << mix.accounts << " accounts, " << mix.first_user_id << " to "
           << mix.last_user_id << " (seed " << args.seed << "):\n"
           << "    " << mix.due << " due tonight (days at most " << thresholds.days
           << " or credits at most " << thresholds.credits << ")\n"
           << "    " << mix.exempt_own_key << " holding " << thresholds.exempt_key
           << " themselves, " << mix.in_exempting_class << " in a class that grants it\n"
           << "    " << mix.in_credit_bit_class << " in classes with the credit bit, "
           << mix.in_unlimited_class << " in classes whose days never run out\n"
           << "    " << mix.negative_credits << " with negative credits\n";
}

// The keyed files of the new board, and what they were given, into the report.
void fill_keyed_files(const BoardSource& source, const InitArgs& args, Runtime& runtime,
                      std::ostream& report, const std::string& shown_target) {
    // Both keyed files are made even when nothing goes into them, so that every verb finds a
    // board here and none refuses it for a missing account database.
    runtime.store().account_database();
    runtime.store().class_database();
    switch (source.kind) {
        case BoardKind::demo: {
            const std::string classes_file = source.classes_csv.filename().string();
            const std::string accounts_file = source.accounts_csv.filename().string();
            ImportResult classes = import_or_fail(import_classes, runtime, source.classes_csv,
                                                  "the demo's " + classes_file + " was");
            ImportResult accounts = import_or_fail(import_accounts, runtime, source.accounts_csv,
                                                   "the demo's " + accounts_file + " was");
            report << "  classes:  " << classes.rows << " from " << classes_file << "\n"
                   << "  accounts: " << accounts.rows << " from " << accounts_file << "\n";
            if (args.accounts > 0) {
                DemoThresholds thresholds;
                report_generated(report,
                                 generate_accounts(runtime, args.accounts, args.seed, thresholds),
                                 args, thresholds);
            }
            report << "Next: zantok start --dir " << shown_target << "\n";
            return;
        }
        case BoardKind::from_template: {
            ImportResult classes = import_or_fail(import_classes, runtime, source.classes_csv,
                                                  "the template's classes were");
            report << "  classes:  " << classes.rows << " from the template's "
                   << KeyedStore::class_file_name << "\n"
                   << "  accounts: none (a template lends its setup, not its users)\n"
                   << "Next: zantok accounts import FILE --dir " << shown_target << "\n";
            return;
        }
        case BoardKind::empty:
            break;
    }
    // A class database that was there already (with no board around it) is kept as it was.
    int64_t classes = 0;
    for_each_stored_class(runtime, [&](const ClassFields&) { ++classes; });
    report << "  classes:  ";
    if (classes == 0)
        report << "none\n";
    else
        report << classes << ", kept from the " << KeyedStore::class_file_name
               << " that was there\n";
    report << "  accounts: none\n"
           << "Next: zantok classes import FILE --dir " << shown_target
           << ", then zantok accounts import FILE --dir " << shown_target << "\n";
}

void lay_out(const InitArgs& args) {
    fs::path target = args.directory;
    std::string shown_target = terminal_text(target.string());
    if (fs::exists(target) && !fs::is_directory(target))
        throw CommandFailed(shown_target + " is not a directory");
    const BoardSource source = chosen_source(args);
    // The runtime lives in a block of its own below, so that it has closed its files before the
    // target is put back, or what was kept aside is discarded.
    InitUndo undo;
    undo.make_directories(target);
    // The lock comes before anything is laid out, and a BBS is looked for under it, so that
    // another init that has just laid one out is not overrun.
    undo.hold(BbsLock(target));
    for (const char* marker : {prompt_file_name, KeyedStore::account_file_name})
        if (fs::exists(target / marker) && !args.force)
            throw CommandFailed(shown_target + " holds a BBS already (" + marker +
                                "); give --force to replace it");
    for (const auto& name : replaced_files(target)) {
        if (args.force)
            undo.protect(name, InitUndo::Keep::moved);
        else if (written_in_place(name))
            undo.protect(name, InitUndo::Keep::copied);
    }

    std::ostringstream report;
    report << made(source, shown_target) << "\n  files:   ";
    for (const auto& file : source.files) {
        undo.protect(file.filename().string(), InitUndo::Keep::moved);
        fs::copy_file(file, target / file.filename(), fs::copy_options::overwrite_existing);
        // A copy keeps its source's rights (a source tree's are for every one to read): the
        // board's own are the sysop's.
        fs::permissions(target / file.filename(), fs::perms::group_write | fs::perms::others_all,
                        fs::perm_options::remove);
        report << " " << terminal_text(file.filename().string());
    }
    report << "\n";
    // A board laid out again keeps the host key its callers' clients know it by.
    if (!fs::exists(fs::symlink_status(target / server::ssh_host_key_file_name)))
        undo.protect(server::ssh_host_key_file_name, InitUndo::Keep::moved);
    const server::HostKey host_key = server::load_or_make_host_key(target);
    report << "  SSH host key: " << server::ssh_host_key_file_name << ", " << host_key.fingerprint
           << (host_key.made ? "" : " (kept)") << "\n";
    {
        RuntimeOptions options;
        options.directory = target;
        Runtime runtime(options);
        fill_keyed_files(source, args, runtime, report, shown_target);
    }
    undo.done();
    std::cout << report.str();
}

}  // namespace

void add_init_command(CLI::App& app) {
    auto args = std::make_shared<InitArgs>();
    CLI::App* init = app.add_subcommand(
        "init",
        "lay out a board in DIR: the demo board (prompt file, module description, host texts, "
        "letter files, classes and accounts), an empty one, or one from a template");
    init->add_option("DIR", args->directory, "the BBS directory (made when missing)")
        ->required()
        ->type_name("");
    init->add_flag(
        "--force", args->force,
        "replace a BBS that is there already: its ZANTOK.MCV, ZANTOK.MDF, HOST.MCV, letter "
        "files *.LOW, keyed files, passwords, mail, ledger, nights and logs");
    CLI::Option* empty = init->add_flag(
        "--empty", args->empty,
        "lay out an empty board: the demo's ZANTOK.MCV, ZANTOK.MDF and HOST.MCV, an empty "
        "account database and class file, and no letter files");
    CLI::Option* from = init->add_option(
        "--from", args->from,
        "lay out the setup of the board TEMPLATE: its ZANTOK.MCV, ZANTOK.MDF, HOST.MCV, letter "
        "files *.LOW and classes; not its accounts, passwords, ledger, mail, logs or nights");
    from->option_text("TEMPLATE");
    empty->excludes(from);
    CLI::Option* accounts =
        init->add_option("--accounts", args->accounts,
                         "add this many generated accounts USER0000001 and on (demo board only)")
            ->check(whole_number<int64_t>(0, max_generated_accounts).description(""))
            ->type_name("N");
    accounts->excludes(empty)->excludes(from);
    init->add_option("--seed", args->seed, "the seed of the generated accounts (default 1)")
        ->check(
            whole_number(std::numeric_limits<uint64_t>::min(), std::numeric_limits<uint64_t>::max())
                .description(""))
        ->type_name("SEED");
    init->callback([args] { lay_out(*args); });
}
}  // namespace zantok::cli
