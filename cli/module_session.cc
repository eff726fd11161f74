// The embedded host with the ZANTOK module loaded into it, for one run of a verb.
#include "cli/module_session.h"

#include <utility>

#include "cli/common.h"

namespace zantok::cli {

namespace {
// Checked before the runtime is made, since making it lays out the account database.
std::unique_ptr<Runtime> runtime_on_bbs(RuntimeOptions options) {
    require_bbs_directory(options.directory.string());
    return std::make_unique<Runtime>(std::move(options));
}
}  // namespace

ModuleSession::ModuleSession(RuntimeOptions options)
    : runtime_(runtime_on_bbs(std::move(options))) {}

ModuleSession::~ModuleSession() {
    runtime_.reset();
    library_.reset();
}

void ModuleSession::start() {
    if (!library_)
        library_ = std::make_unique<ModuleLibrary>(module_library_path());
    runtime_->start_module(library_->entry());
}

void ModuleSession::shutdown() {
    runtime_->shutdown_module();
}

}  // namespace zantok::cli
