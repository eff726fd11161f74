// Tonight's night run as a preview that tells why each user is due, for zantok due and report.
#include "cli/due_preview.h"

#include <unistd.h>

#include <string>

#include "cli/commands.h"
#include "cli/preview_place.h"
#include "cli/progress_line.h"
#include "runtime/keyed_store.h"
#include "runtime/module_session.h"
#include "sysop/reason_telling_host.h"

namespace zantok::cli {

NightTally preview_due(const HostOptions& host, DueList& list, bool show_progress) {
    require_bbs_directory(host.directory, account_database());
    RuntimeOptions options = runtime_options(host);
    PreviewPlace place = place_preview(options);
    // The lock, when the preview has one, is its place's (as for nightly --dry-run).
    ModuleSession session(options, module_library_path(), SessionLock::left_to_owner);
    Runtime& runtime = session.runtime();

    const bool shown = show_progress && isatty(STDERR_FILENO) == 1;
    KeyedStore& store = runtime.store();
    ProgressLine progress(STDERR_FILENO, shown ? store.count(store.account_database()) : 0);
    NightOptions night;
    if (shown)
        progress.attach(night);

    ReasonTellingHost reasons(runtime);
    session.start(&reasons);
    night.reasons = &reasons;
    NightTally tally;
    try {
        tally = run_watched_night(runtime, list, night, place.night_end());
    } catch (const std::exception& error) {
        throw CommandFailed(std::string("the preview of tonight stopped: ") + error.what());
    }
    progress.clear();
    try {
        session.shutdown();
    } catch (const std::exception& error) {
        throw CommandFailed(std::string("the preview of tonight ran, but the module's shutdown "
                                        "then failed: ") +
                            error.what());
    }
    return tally;
}

}  // namespace zantok::cli
