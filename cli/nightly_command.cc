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
#include "runtime/bbs_lock.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/module_session.h"
#include "sysop/night_lists.h"
#include "sysop/night_report.h"
#include "sysop/preview.h"
#include "sysop/spool_file.h"

namespace zantok::cli {
namespace {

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

// Where a preview runs. On the BBS itself, rolled back (RuntimeOptions::preview), under the BBS's
// lock: its night opens a write transaction on the BBS's files, and a writer beside it (a night,
// an import) would meet that transaction's locks part-way and could lose its own work after
// waiting for them; with the lock such a writer is refused at once, naming the preview, and a
// running board's night waits its minute. When another zantok holds the lock, or none can be
// taken (a directory that may not be written), the preview goes on as a reader does, on a private
// copy in $TMPDIR, which meets no lock of the writer's.
struct PreviewPlace {
    std::optional<BbsLock> lock;
    std::unique_ptr<ScratchDirectory> copy;
};

PreviewPlace place_preview(RuntimeOptions& options) {
    PreviewPlace place;
    std::optional<BbsBusy> busy;
    try {
        place.lock.emplace(options.directory);
    } catch (const BbsBusy& error) {
        busy = error;
    } catch (const HostError&) {
        // The lock file cannot be made here: the copy needs nothing of the directory but reading.
    }
    if (place.lock) {
        refuse_unfinished_writes(options.directory);
        options.preview = true;
        return place;
    }
    // A journal beside a writer at work is most likely its write under way, not one cut short.
    if (busy)
        if (std::optional<std::string> journal = unfinished_write(options.directory))
            throw CommandFailed(std::string(busy->what()) + ", in the middle of a write (" +
                                *journal + "); preview once it is done");
    place.copy = std::make_unique<ScratchDirectory>();
    copy_bbs_files(options.directory, place.copy->path());
    options.directory = place.copy->path();
    return place;
}

void write_summary(std::ostream& out, Runtime& runtime, const NightTally& tally, NightLists& lists,
                   const NightlyArgs& args, const NightMomentText& when) {
    if (args.json)
        write_night_json(out, runtime, tally, lists, args.dry_run, when);
    else
        write_night_text(out, runtime, tally, lists, args.dry_run, when);
}

[[noreturn]] void night_lost(const std::exception& error) {
    throw CommandFailed(std::string("the night stopped and nothing of it was kept: ") +
                        error.what());
}

// A preview keeps nothing, so its summary is written while the night's letters are still in its
// transaction, straight to standard output.
void preview(Runtime& runtime, const NightlyArgs& args, const NightOptions& night,
             const NightMomentText& when) {
    SpooledNight lists(runtime);
    const NightEnd end = runtime.options().preview ? NightEnd::rolled_back : NightEnd::kept;
    try {
        run_watched_night(runtime, lists, night, end, [&](const NightTally& tally) {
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
                const NightMomentText& when) {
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

void run(const NightlyArgs& args) {
    require_bbs_directory(args.host.directory, account_database());

    RuntimeOptions options = runtime_options(args.host);
    PreviewPlace place;
    if (args.dry_run)
        place = place_preview(options);

    NightOptions night;
    if (isatty(STDERR_FILENO) && !args.quiet)
        night.progress = [](int64_t read) {
            std::cerr << "zantok: " << read << " accounts read\n";
        };

    // A preview's lock, when it has one, is its place's: taken before the session opens any file
    // and let go after the session has closed them all.
    ModuleSession session(options, module_library_path(),
                          args.dry_run ? SessionLock::left_to_owner : SessionLock::whole_session);
    if (!args.dry_run && !args.again)
        refuse_a_night_that_ran(session.runtime());
    session.start();
    Runtime& runtime = session.runtime();
    const NightMomentText when{runtime.date_text(runtime.today()),
                               runtime.time_text(runtime.now())};
    // Returns only when the night was kept (or the preview ran); it has rolled the night back
    // when it throws. From then on, nothing that fails may read as a lost night: a failure after
    // it says the night was kept.
    if (args.dry_run)
        preview(runtime, args, night, when);
    else
        kept_night(runtime, args, night, when);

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
    command->add_flag("--dry-run", args->dry_run, "preview: run the night and keep nothing of it");
    command->add_flag("--again", args->again,
                      "run the night even though a night of the same date was kept already");
    command->add_flag("--quiet", args->quiet, "print nothing but errors (for cron)")
        ->excludes("--json");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
