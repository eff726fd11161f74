// How the verbs that change accounts and classes run a change: under the BBS's writer lock, all
// or nothing, told to the audit trail and to the sysop.
#include "cli/record_change.h"

#include <iostream>

#include "cli/commands.h"
#include "cli/created_keyed_files.h"
#include "runtime/audit_trail.h"
#include "runtime/bbs_lock.h"

namespace zantok::cli {

void run_record_change(const HostOptions& host,
                       const std::function<StoredChange(Runtime& runtime)>& change) {
    require_bbs_directory(host.directory);
    // One writer at a time. A change may lay out the keyed files of a directory that holds none
    // yet, so the directory alone is asked for.
    BbsLock lock(host.directory);
    // Declared before the runtime, so that the runtime has closed the files when they go.
    CreatedKeyedFiles created(host.directory);
    Runtime runtime(runtime_options(host));
    const StoredChange stored = change(runtime);
    created.keep();
    // The trail is written before the message, and a message that cannot be written does not keep
    // the entry from it; each failure is said after what was stored.
    std::string audit_failure;
    if (stored.audit) {
        try {
            runtime.audit().write(stored.audit->summary, stored.audit->detail);
        } catch (const HostError& error) {
            audit_failure = error.what();
        }
    }
    std::cout << stored.message << "\n" << std::flush;
    if (!audit_failure.empty())
        throw CommandFailed("the change was stored, but the audit trail has no entry of it: " +
                            audit_failure);
    if (!std::cout)
        throw CommandFailed("the change was stored, but standard output could not be written");
}

}  // namespace zantok::cli
