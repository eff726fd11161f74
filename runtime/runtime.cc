// The embedded host's construction, the module's lifecycle and the host's memory.
#include "runtime/runtime.h"

#include <cstring>
#include <utility>

#include "runtime/audit_trail.h"
#include "runtime/channels.h"
#include "runtime/earlier_nights.h"
#include "runtime/host_clock.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/module_registry.h"
#include "runtime/prompt_catalogue.h"
#include "runtime/text_files.h"

namespace zantok {

namespace {
// Builds the host's parts, runs the module's start and shutdown routines, and keeps the memory
// blocks lent out until they are given back. bound_host is the one pointer shared by the whole
// process: start_module() sets it before the module's entry runs, and zantok_host() returns it.
HostServices* bound_host = nullptr;
}  // namespace

void bind_module_host(HostServices* services) {
    bound_host = services;
}

// Each part receives this Runtime while it is still being built, so the order matters to a
// constructor that uses another part. Earlier nights are settled last, when every part exists.
Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)) {
    clock_ = std::make_unique<HostClock>(*this);
    audit_ = std::make_unique<AuditTrail>(*this);
    prompts_ = std::make_unique<PromptCatalogue>(*this);
    registry_ = std::make_unique<ModuleRegistry>(*this);
    store_ = std::make_unique<KeyedStore>(*this);
    mail_ = std::make_unique<MailStore>(*this);
    text_files_ = std::make_unique<TextFiles>(*this);
    channels_ = std::make_unique<Channels>(*this);
    // Before anything is appended: what earlier nights left for the files (a preview writes
    // nothing).
    if (!options_.preview)
        settle_earlier_nights(*this);
}

// Another host may have been bound since; its binding is left alone.
Runtime::~Runtime() {
    if (bound_host == this)
        bound_host = nullptr;
}

// With a null module_host the module talks to this Runtime directly.
void Runtime::start_module(Routine entry, HostServices* module_host) {
    bind_module_host(module_host != nullptr ? module_host : this);
    module_running_ = true;
    run_module_routine([&] { entry(); });
}

void Runtime::shutdown_module() {
    Routine shutdown =
        registry().module_record() ? registry().module_record()->slot9_shutdown : nullptr;
    // Also the outcome when the module never registered a record at all.
    if (shutdown == nullptr)
        throw HostError("the module registered no shutdown routine");
    run_module_routine([&] { shutdown(); });
    module_running_ = false;
}

void* Runtime::obtain_memory(uint32_t size) {
    // A request for 0 bytes gets one byte, so that it too has an address of its own to release.
    // The block starts zeroed.
    auto block = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    void* address = block.get();
    memory_blocks_.emplace(address, std::move(block));
    return address;
}

void Runtime::release_memory(void* block) {
    if (block == nullptr)
        return;
    // The address is the key, so a pointer into the middle of a block, or one already released, is
    // refused.
    if (memory_blocks_.erase(block) == 0)
        throw HostError("release_memory: the block was not obtained from the host");
}

}  // namespace zantok

// Null until a host is bound, and again once the bound Runtime is destroyed.
extern "C" zantok::HostServices* zantok_host() {
    return zantok::bound_host;
}

// The host keeps slot 3 for its own use; a module's ModuleRecord only carries the address.
extern "C" void zantok_host_slot3_routine() {}
