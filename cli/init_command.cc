// zantok init: lays out the demo BBS in a directory, with generated accounts on request.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/option_checks.h"
#include "runtime/bbs_lock.h"
#include "runtime/credentials.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/sqlite_side_files.h"
#include "sysop/bbs_import.h"
#include "sysop/demo_accounts.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct InitArgs {
    std::string directory;
    bool force = false;
    int64_t accounts = 0;
    uint64_t seed = 1;
};

constexpr const char* class_source = "classes.csv";
constexpr const char* account_source = "accounts.csv";

// What a BBS keeps between runs and --force replaces: the keyed files with SQLite's side files
// (a super-journal of the target's too, whose name is its own each time), the mail store, the
// record of kept nights, the credentials (a password belongs to an account of the BBS replaced;
// kept, it would let the old board's caller in as the new board's user of the same user-id), the
// delivery log and the audit trail. A journal left beside a replaced file must go with it, or the
// next open would play it back into the new one.
std::vector<std::string> replaced_files(const fs::path& target) {
    std::vector<std::string> names;
    for (const char* keyed : {"accounts.dat", "bbsclas.dat", "zantok.dat", "mail.dat",
                              kept_nights_file_name, Credentials::file_name}) {
        names.push_back(keyed);
        for (std::string& side : sqlite_side_file_names(keyed)) names.push_back(std::move(side));
    }
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target, error))
        if (std::string name = entry.path().filename().string();
            sqlite_side_file_kind(name) == SqliteSideFile::super_journal)
            names.push_back(std::move(name));
    names.push_back("ZANTOK.LOG");
    names.push_back("AUDIT.LOG");
    return names;
}

fs::path demo_directory() {
    if (const char* configured = std::getenv("ZANTOK_DEMO"); configured && *configured)
        return configured;
    return fs::path(ZANTOK_SOURCE_DIR) / "examples" / "demo-bbs";
}

std::vector<fs::path> demo_files(const fs::path& demo) {
    if (!fs::is_directory(demo))
        throw CommandFailed("no demo directory " + terminal_text(demo.string()) +
                            " (set ZANTOK_DEMO to one)");
    for (const char* needed : {class_source, account_source})
        if (!fs::is_regular_file(demo / needed))
            throw CommandFailed("the demo directory " + terminal_text(demo.string()) + " has no " +
                                needed);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(demo)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != class_source && name != account_source)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every change an init run makes to the target, so that a run that fails part-way leaves it as it
// was: the directories it made and the files it laid out are removed, and the files it replaced or
// wrote into come back from where they were kept meanwhile (a directory of the target, so that
// they move by renaming; it remains, with them, only should putting them back fail).
class InitUndo {
  public:
    enum class Keep { moved, copied };

    InitUndo() = default;
    InitUndo(const InitUndo&) = delete;
    InitUndo& operator=(const InitUndo&) = delete;

    // Makes the target and whatever directories lead to it that are missing.
    void make_directories(fs::path target) {
        if (!target.has_filename())
            target = target.parent_path();
        target_ = target;
        std::vector<fs::path> missing;
        for (fs::path dir = target; !dir.empty() && !fs::exists(dir); dir = dir.parent_path()) {
            missing.push_back(dir);
            if (dir == dir.parent_path())
                break;
        }
        for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir)
            if (fs::create_directory(*dir))
                made_.push_back(*dir);
    }

    // Before the run writes the target's file of this name: a file that is there is moved aside
    // (it is to be replaced) or copied aside (it is to be written in place); one that is not there
    // is removed again should the run fail. A directory of the name is left where it is, for the
    // run to fail on.
    void protect(const std::string& name, Keep how) {
        if (files_.contains(name))
            return;
        fs::path file = target_ / name;
        std::error_code error;
        fs::file_type type = fs::symlink_status(file, error).type();
        if (type == fs::file_type::directory)
            return;
        if (type == fs::file_type::not_found) {
            files_.emplace(name, fs::path());
            return;
        }
        fs::path kept = kept_directory() / name;
        if (how == Keep::moved)
            fs::rename(file, kept);
        else
            fs::copy_file(file, kept);
        files_.emplace(name, kept);
    }

    // Holds the BBS's lock for the run: let go (and the lock file with it) only once the target
    // is as it was, but before the directories the run made are removed again.
    void hold(BbsLock lock) { lock_.emplace(std::move(lock)); }

    // The run went through: what was kept aside is discarded.
    void done() {
        done_ = true;
        std::error_code error;
        if (!kept_.empty() && fs::remove_all(kept_, error) == static_cast<std::uintmax_t>(-1))
            std::cerr << "zantok: cannot remove " << terminal_text(kept_.string())
                      << ", which holds the files that init replaced: " << error.message() << "\n";
    }

    ~InitUndo() {
        if (done_)
            return;
        std::error_code ignored;
        for (const auto& [name, kept] : files_) {
            if (kept.empty())
                fs::remove(target_ / name, ignored);
            else
                fs::rename(kept, target_ / name, ignored);
        }
        if (!kept_.empty())
            fs::remove(kept_, ignored);
        lock_.reset();
        for (auto dir = made_.rbegin(); dir != made_.rend(); ++dir) fs::remove(*dir, ignored);
    }

  private:
    const fs::path& kept_directory() {
        if (kept_.empty()) {
            std::string name = (target_ / ".zantok-init-XXXXXX").string();
            if (mkdtemp(name.data()) == nullptr)
                throw CommandFailed("cannot make a directory in " +
                                    terminal_text(target_.string()) +
                                    " to keep the files init replaces");
            kept_ = name;
        }
        return kept_;
    }

    fs::path target_;
    std::vector<fs::path> made_;             // in the order they were made
    std::map<std::string, fs::path> files_;  // by name: where it is kept, or empty when new
    fs::path kept_;
    std::optional<BbsLock> lock_;
    bool done_ = false;
};

// The keyed files that laying out the demo writes into.
bool written_in_place(const std::string& name) {
    return name.starts_with(KeyedStore::account_file_name) ||
           name.starts_with(KeyedStore::class_file_name);
}

template <typename Import>
ImportResult import_or_fail(Import import, Runtime& runtime, const fs::path& file) {
    try {
        return import(runtime, file);
    } catch (const ImportRejected& rejected) {
        for (const auto& problem : rejected.problems()) std::cerr << problem << "\n";
        throw CommandFailed("the demo's " + file.filename().string() +
                            " was refused; nothing was laid out");
    }
}

void lay_out(const InitArgs& args) {
    fs::path demo = demo_directory();
    std::vector<fs::path> files = demo_files(demo);
    fs::path target = args.directory;
    std::string shown_target = terminal_text(target.string());
    if (fs::exists(target) && !fs::is_directory(target))
        throw CommandFailed(shown_target + " is not a directory");
    // The runtime lives in a block of its own below, so that it has closed its files before the
    // target is put back, or what was kept aside is discarded.
    InitUndo undo;
    undo.make_directories(target);
    // The lock comes before anything is laid out, and a BBS is looked for under it, so that
    // another init that has just laid one out is not overrun.
    undo.hold(BbsLock(target));
    for (const char* marker : {"ZANTOK.MCV", KeyedStore::account_file_name})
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
    report << "Laid out a demo BBS in " << shown_target << "\n  files:   ";
    for (const auto& file : files) {
        undo.protect(file.filename().string(), InitUndo::Keep::moved);
        fs::copy_file(file, target / file.filename(), fs::copy_options::overwrite_existing);
        report << " " << terminal_text(file.filename().string());
    }
    report << "\n";

    {
        RuntimeOptions options;
        options.directory = target;
        Runtime runtime(options);
        ImportResult classes = import_or_fail(import_classes, runtime, demo / class_source);
        ImportResult accounts = import_or_fail(import_accounts, runtime, demo / account_source);
        report << "  classes:  " << classes.rows << " from " << class_source << "\n"
               << "  accounts: " << accounts.rows << " from " << account_source << "\n";
        if (args.accounts > 0) {
            DemoThresholds thresholds;
            GeneratedMix mix = generate_accounts(runtime, args.accounts, args.seed, thresholds);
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
    }
    undo.done();
    std::cout << report.str();
    std::cout << "Next: zantok start --dir " << shown_target << "\n";
}

}  // namespace

void add_init_command(CLI::App& app) {
    auto args = std::make_shared<InitArgs>();
    CLI::App* init = app.add_subcommand(
        "init",
        "lay out the demo BBS in DIR: prompt file, module description, letter files, classes "
        "and accounts");
    init->add_option("DIR", args->directory, "the BBS directory (made when missing)")->required();
    init->add_flag(
        "--force", args->force,
        "replace a BBS that is there already (its keyed files, passwords, mail, ledger and "
        "logs)");
    init->add_option("--accounts", args->accounts,
                     "add this many generated accounts USER0000001 and on")
        ->check(whole_number<int64_t>(0, max_generated_accounts));
    init->add_option("--seed", args->seed, "the seed of the generated accounts (default 1)")
        ->check(whole_number(std::numeric_limits<uint64_t>::min(),
                             std::numeric_limits<uint64_t>::max()));
    init->callback([args] { lay_out(*args); });
}
}  // namespace zantok::cli
