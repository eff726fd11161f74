// zantok nightly: start the module, run one night, shut down, and show what the night did.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/night_output.h"
#include "cli/preview_place.h"
#include "cli/progress_line.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/module_session.h"
#include "server/night_sample.h"
#include "sysop/night_lists.h"
#include "sysop/night_report.h"
#include "sysop/reason_telling_host.h"
#include "sysop/spool_file.h"

namespace zantok::cli {
namespace {

struct NightlyArgs {
    HostOptions host;
    bool json = false;
    bool dry_run = false;
    bool again = false;    // run a night whose date's night was kept already
    bool quiet = false;    // print only errors, for cron
    bool all = false;      // every name of each list
    bool letters = false;  // each letter in full
    bool event = false;    // one line of JSON, as the board's view tells a night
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

void write_summary(std::ostream& out, Runtime& runtime, const NightTally& tally, NightLists& lists,
                   const NightlyArgs& args, const NightMomentText& when) {
    if (args.json)
        write_night_json(out, runtime, tally, lists, args.dry_run, when);
    else
        write_night_text(
            out, runtime, tally, lists,
            {.dry_run = args.dry_run, .every_name = args.all, .letter_bodies = args.letters}, when);
}

[[noreturn]] void night_lost(const std::exception& error) {
    throw CommandFailed(std::string("the night stopped and nothing of it was kept: ") +
                        error.what());
}

// A preview keeps nothing, so its summary is written while the night's letters are still in its
// transaction, straight to standard output, once the progress line is cleared.
void preview(Runtime& runtime, const NightlyArgs& args, const NightOptions& night, NightEnd end,
             ProgressLine& progress, const NightMomentText& when) {
    SpooledNight lists(runtime);
    try {
        run_watched_night(runtime, lists, night, end, [&](const NightTally& tally) {
            progress.clear();
            lists.set_tally(tally);
            if (!args.quiet)
                write_summary(std::cout, runtime, tally, lists, args, when);
        });
    } catch (const std::exception& error) {
        night_lost(error);
    }
}

// A real night's summary is written to a private file inside the night's transaction, so that
// once the night is kept nothing is left that could fail but copying it to standard output.
// Quiet, the lists are not kept at all.
void kept_night(Runtime& runtime, const NightlyArgs& args, const NightOptions& night,
                ProgressLine& progress, const NightMomentText& when) {
    if (args.quiet) {
        CountingSink counts;
        try {
            run_watched_night(runtime, counts, night, NightEnd::kept);
        } catch (const std::exception& error) {
            night_lost(error);
        }
        return;
    }
    SpooledNight lists(runtime);
    SpoolFile summary("the night's summary");
    try {
        run_watched_night(runtime, lists, night, NightEnd::kept, [&](const NightTally& tally) {
            lists.set_tally(tally);
            SpoolStream out(summary);
            write_summary(out, runtime, tally, lists, args, when);
            out.flush_or_throw();
        });
    } catch (const std::exception& error) {
        night_lost(error);
    }
    progress.clear();
    try {
        summary.read_all([](std::string_view piece) {
            std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        });
    } catch (const std::exception& error) {
        throw CommandFailed(
            std::string("the night was kept, but its summary cannot be read back: ") +
            error.what());
    }
}

// The night of a board that runs it in a process of its own: one line, the event its view tells,
// written once the night is kept.
void night_event(Runtime& runtime, const NightOptions& night) {
    server::NightSample sample;
    NightTally kept;
    try {
        kept = run_watched_night(
            runtime, sample, night, NightEnd::kept,
            [&](const NightTally& tally) { sample.read_first_letters(runtime.mail(), tally); });
    } catch (const std::exception& error) {
        night_lost(error);
    }
    std::cout << sample.event_fields(kept).dump(-1, ' ', true,
                                                nlohmann::json::error_handler_t::replace)
              << "\n";
}

// The accounts the night will read, for the progress line: counted only when it is shown.
int64_t accounts_to_read(Runtime& runtime, bool shown) {
    if (!shown)
        return 0;
    KeyedStore& store = runtime.store();
    return store.count(store.account_database());
}

void run(const NightlyArgs& args) {
    require_bbs_directory(args.host.directory, account_database());

    RuntimeOptions options = runtime_options(args.host);
    PreviewPlace place;
    if (args.dry_run)
        place = place_preview(options);

    // A preview's lock, when it has one, is its place's: taken before the session opens any file
    // and let go after the session has closed them all.
    ModuleSession session(options, module_library_path(),
                          args.dry_run ? SessionLock::left_to_owner : SessionLock::whole_session);
    Runtime& runtime = session.runtime();
    if (!args.dry_run && !args.again)
        refuse_a_night_that_ran(runtime);
    const bool show_progress = !args.quiet && isatty(STDERR_FILENO) == 1;
    ProgressLine progress(STDERR_FILENO, accounts_to_read(runtime, show_progress));
    NightOptions night;
    if (show_progress)
        progress.attach(night);

    // A preview tells why each letter goes; its letters are still the board's own
    // (ReasonTellingHost). A real night runs on the runtime alone.
    ReasonTellingHost reasons(runtime);
    if (args.dry_run) {
        session.start(&reasons);
        night.reasons = &reasons;
    } else {
        session.start();
    }
    const NightMomentText when{runtime.date_text(runtime.today()),
                               runtime.time_text(runtime.now())};
    // Returns only when the night was kept (or the preview ran); it has rolled the night back
    // when it throws. From then on, nothing that fails may read as a lost night: a failure after
    // it says the night was kept.
    if (args.dry_run)
        preview(runtime, args, night, place.night_end(), progress, when);
    else if (args.event)
        night_event(runtime, night);
    else
        kept_night(runtime, args, night, progress, when);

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
    command->add_flag("--json", args->json, "print the night's summary as JSON (every list whole)");
    command->add_flag("--dry-run", args->dry_run,
                      "preview: run the night and keep nothing of it; each letter says why");
    command->add_flag("--again", args->again,
                      "run the night even though a night of the same date was kept already");
    command->add_flag("--quiet", args->quiet, "print nothing but errors (for cron)")
        ->excludes("--json");
    command
        ->add_flag("--all", args->all,
                   "name every entry of each list, not the first " + std::to_string(most_listed))
        ->excludes("--json")
        ->excludes("--quiet");
    command->add_flag("--letters", args->letters, "print each letter listed in full")
        ->excludes("--json")
        ->excludes("--quiet");
    command
        ->add_flag("--event", args->event,
                   "print one line of JSON, the night's counts and the first names of each list, "
                   "as serve's view tells its night")
        ->excludes("--json")
        ->excludes("--quiet")
        ->excludes("--all")
        ->excludes("--letters")
        ->excludes("--dry-run");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
