// Where a preview of the night runs: on the BBS itself, rolled back, under the BBS's lock; or,
// beside another writer, on a private copy.
#pragma once

#include <memory>
#include <optional>

#include "runtime/bbs_lock.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"
#include "sysop/preview.h"

namespace zantok::cli {

// On the BBS itself, rolled back (RuntimeOptions::preview), under the BBS's lock: its night opens
// a write transaction on the BBS's files, and a writer beside it (a night, an import) would meet
// that transaction's locks part-way and could lose its own work after waiting for them; with the
// lock such a writer is refused at once, naming the preview, and a running board's night waits
// its minute. When another zantok holds the lock, or none can be taken (a directory that may not
// be written), the preview goes on as a reader does, on a private copy in $TMPDIR, which meets no
// lock of the writer's; a journal there beside a writer at work is its write under way, and the
// preview is refused until it is done. A journal of a write cut short is refused either way.
struct PreviewPlace {
    std::optional<BbsLock> lock;
    std::unique_ptr<ScratchDirectory> copy;

    // How the preview's night ends: rolled back on the BBS, kept on the copy (which goes).
    NightEnd night_end() const { return copy ? NightEnd::kept : NightEnd::rolled_back; }
};

// Takes the place for a preview of options' BBS and points options at it: preview set for the
// BBS itself, the directory changed for a copy. Hold the place until the session on it is over.
PreviewPlace place_preview(RuntimeOptions& options);

}  // namespace zantok::cli
