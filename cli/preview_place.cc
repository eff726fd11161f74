// Where a preview of the night runs: on the BBS itself, rolled back, under the BBS's lock; or,
// beside another writer, on a private copy.
#include "cli/preview_place.h"

#include <string>

#include "cli/commands.h"

namespace zantok::cli {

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

}  // namespace zantok::cli
