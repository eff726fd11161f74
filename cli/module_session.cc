// The embedded host with the ZANTOK module loaded into it, for one run of a verb.
#include "cli/module_session.h"

#include <utility>

#include "cli/common.h"

namespace zantok::cli {

ModuleSession::ModuleSession(RuntimeOptions options)
    : runtime_(std::make_unique<Runtime>(std::move(options))) {}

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
