// The embedded host with the ZANTOK module loaded into it, for one run of a verb or a server.
#include "runtime/module_session.h"

#include <system_error>
#include <utility>

#include "runtime/host_error.h"
#include "runtime/keyed_store.h"

namespace zantok {

void require_bbs_directory(const std::filesystem::path& directory) {
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error))
        throw HostError("no BBS directory " + directory.string());
    if (!std::filesystem::exists(directory / KeyedStore::account_file_name, error))
        throw HostError(directory.string() + " holds no account database " +
                        KeyedStore::account_file_name + " (lay out a BBS with zantok init)");
}

BbsLock lock_bbs_for_writing(const std::filesystem::path& directory) {
    require_bbs_directory(directory);
    return BbsLock(directory);
}

namespace {
// Checked before the runtime is made, since making it lays out the account database.
std::unique_ptr<Runtime> runtime_on_bbs(RuntimeOptions options) {
    require_bbs_directory(options.directory);
    return std::make_unique<Runtime>(std::move(options));
}

std::optional<BbsLock> session_lock(const std::filesystem::path& directory, SessionLock lock) {
    if (lock == SessionLock::left_to_owner)
        return std::nullopt;
    return lock_bbs_for_writing(directory);
}
}  // namespace

ModuleSession::ModuleSession(RuntimeOptions options, std::filesystem::path library,
                             SessionLock lock)
    : library_path_(std::move(library)),
      lock_(session_lock(options.directory, lock)),
      runtime_(runtime_on_bbs(std::move(options))) {}

void ModuleSession::start(HostServices* module_host) {
    if (!library_)
        library_ = std::make_unique<ModuleLibrary>(library_path_);
    runtime_->start_module(library_->entry(), module_host);
}

void ModuleSession::shutdown() {
    runtime_->shutdown_module();
}

}  // namespace zantok
