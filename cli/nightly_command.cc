// zantok nightly: start the module, run one night, shut down, and show what the night did.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/letter_output.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/module_session.h"
#include "sysop/night_report.h"
#include "sysop/night_summary.h"
#include "sysop/preview.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct NightlyArgs {
    HostOptions host;
    bool json = false;
    bool dry_run = false;
    bool again = false;  // run a night whose date's night was kept already
    bool quiet = false;  // print only errors, for cron
};

// One night per date: a second would send every due user a second letter for the same night
// when letters go out every night (option 11). The check runs under the BBS's lock, before the
// module starts and writes its first audit entry, so a refused night writes nothing.
void refuse_a_night_that_ran(Runtime& runtime) {
    const NightMoment tonight = night_moment(runtime);
    if (std::optional<std::string> ran_at = kept_night_time(runtime, tonight.date))
        throw CommandFailed("the night of " + tonight.date + " already ran at " + *ran_at +
                            "; give --again to run it once more");
}

void print_names(std::ostream& out, const char* title, const std::vector<std::string>& names) {
    out << title << " (" << names.size() << ")" << (names.empty() ? "\n" : ":\n");
    for (const auto& name : names) out << "  " << terminal_text(name) << "\n";
}

void print_entries(std::ostream& out, const char* title, const std::vector<LedgerEntry>& entries) {
    out << title << " (" << entries.size() << ")" << (entries.empty() ? "\n" : ":\n");
    for (const auto& entry : entries) out << "  " << ledger_entry_line(entry) << "\n";
}

void print_summary(std::ostream& out, Runtime& runtime, const NightReport& report, bool dry_run,
                   const std::string& when) {
    out << (dry_run ? "Preview of the night of " : "Night of ") << when << ": "
        << night_counts(report, dry_run) << ".\n";
    out << (dry_run ? "Letters that would be sent (" : "Letters sent (") << report.letters.size()
        << ")" << (report.letters.empty() ? "\n" : ":\n");
    for (const auto& letter : report.letters) out << "  " << letter_line(runtime, letter) << "\n";
    print_names(out, "Held back by the ledger", report.held_back);
    print_names(out, "Exempt by key", report.exempt);
    print_entries(out, "Ledger entries added", report.ledger_added);
    print_entries(out, "Ledger entries removed", report.ledger_removed);
    out << "Refused by the address check (" << report.refused.size() << ")"
        << (report.refused.empty() ? "\n" : ":\n");
    for (const auto& refused : report.refused)
        out << "  " << terminal_text(refused.addressee) << " (from "
            << terminal_text(refused.sender) << ")\n";
    out << "Audit trail (" << report.audit.size() << ")" << (report.audit.empty() ? "\n" : ":\n");
    for (const auto& line : report.audit) {
        out << "  " << terminal_text(line.summary);
        if (!line.detail.empty())
            out << " -- " << terminal_text(line.detail);
        out << "\n";
    }
    if (dry_run) {
        for (const auto& letter : report.letters) {
            out << "\n";
            print_letter(out, runtime, letter);
        }
    }
}

nlohmann::json report_json(Runtime& runtime, const NightReport& report, bool dry_run,
                           const std::string& date, const std::string& time) {
    nlohmann::json letters = nlohmann::json::array();
    for (const auto& letter : report.letters) letters.push_back(letter_json(runtime, letter));
    nlohmann::json added = nlohmann::json::array();
    for (const auto& entry : report.ledger_added) added.push_back(ledger_entry_json(entry));
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& entry : report.ledger_removed) removed.push_back(ledger_entry_json(entry));
    nlohmann::json refused = nlohmann::json::array();
    for (const auto& r : report.refused)
        refused.push_back({{"from", r.sender}, {"to", r.addressee}});
    nlohmann::json audit = nlohmann::json::array();
    for (const auto& line : report.audit)
        audit.push_back({{"summary", line.summary}, {"detail", line.detail}});
    return {{"dry_run", dry_run},
            {"date", date},
            {"time", time},
            {"accounts_read", report.accounts_read},
            {"letters_sent", report.letters.size()},
            {"letters", letters},
            {"held_back", report.held_back},
            {"exempt", report.exempt},
            {"ledger_added", added},
            {"ledger_removed", removed},
            {"refused", refused},
            {"audit", audit}};
}

void run(const NightlyArgs& args) {
    require_bbs_directory(args.host.directory, account_database());

    // A preview runs as a real night on a private copy, so the BBS itself is only read.
    std::unique_ptr<ScratchDirectory> scratch;
    RuntimeOptions options = runtime_options(args.host);
    if (args.dry_run) {
        scratch = std::make_unique<ScratchDirectory>();
        copy_bbs_files(options.directory, scratch->path());
        options.directory = scratch->path();
    }

    NightOptions night;
    if (isatty(STDERR_FILENO) && !args.quiet)
        night.progress = [](int64_t read) {
            std::cerr << "zantok: " << read << " accounts read\n";
        };

    // The preview's copy is private: it needs no lock, and the BBS's stays free for a writer.
    ModuleSession session(options, module_library_path(),
                          args.dry_run ? SessionLock::left_to_owner : SessionLock::whole_session);
    if (!args.dry_run && !args.again)
        refuse_a_night_that_ran(session.runtime());
    session.start();
    Runtime& runtime = session.runtime();
    std::string date = runtime.date_text(runtime.today());
    std::string time = runtime.time_text(runtime.now());
    NightReport report;
    try {
        // Returns only when the night was kept; it has rolled the night back when it throws.
        report = run_night(runtime, night);
    } catch (const std::exception& error) {
        throw CommandFailed(std::string("the night stopped and nothing of it was kept: ") +
                            error.what());
    }

    // The night is kept from here on, so nothing that fails now may read as a lost night: the
    // summary comes first, and a failure after it says the night was kept.
    // Quiet, the exit status alone says that the night was kept.
    if (!args.quiet) {
        if (args.json)
            print_json(std::cout, report_json(runtime, report, args.dry_run, date, time));
        else
            print_summary(std::cout, runtime, report, args.dry_run, date + " " + time);
    }
    std::cout.flush();
    const bool summary_written = static_cast<bool>(std::cout);
    const std::string kept = args.dry_run ? "the preview ran" : "the night was kept";
    try {
        session.shutdown();
    } catch (const std::exception& error) {
        throw CommandFailed(kept + ", but the module's shutdown then failed: " + error.what());
    }
    if (!summary_written)
        throw CommandFailed(kept + ", but its summary cannot be written to standard output");
}

}  // namespace

void add_nightly_command(CLI::App& app) {
    auto args = std::make_shared<NightlyArgs>();
    CLI::App* command = app.add_subcommand(
        "nightly", "run the module's night: warning letters, the ledger, the delivery log");
    add_host_options(command, args->host);
    command->add_flag("--json", args->json, "print the night's summary as JSON");
    command->add_flag("--dry-run", args->dry_run,
                      "preview: run the night on a private copy and keep nothing");
    command->add_flag("--again", args->again,
                      "run the night even though a night of the same date was kept already");
    command->add_flag("--quiet", args->quiet, "print nothing but errors (for cron)")
        ->excludes("--json");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
