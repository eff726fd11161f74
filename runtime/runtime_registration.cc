// The host's registration, clock, audit and text operations.
#include "runtime/audit_trail.h"
#include "runtime/host_clock.h"
#include "runtime/module_registry.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {
// Returns a copy, so what follows does not depend on the module's pointer. Null throws a HostError
// made of operation and what: a null detail gives "audit_entry: the module gave no detail". An
// empty text passes.
std::string given_text(const char* text, const char* operation, const char* what) {
    if (text == nullptr)
        throw HostError(std::string(operation) + ": the module gave no " + what);
    return text;
}
}  // namespace

const char* Runtime::module_name_from_file(const char* name) {
    return registry_->module_name_from_file(given_text(name, "module_name_from_file", "file name"));
}
int16_t Runtime::register_module(ModuleRecord* record) {
    return registry_->register_module(record);
}
// Hands out the routine's address; nothing is called here.
HostRoutine Runtime::host_slot3_routine() {
    return &zantok_host_slot3_routine;
}
void Runtime::register_text_variable(const char* name, TextRoutine routine) {
    registry_->register_text_variable(given_text(name, "register_text_variable", "name"), routine);
}
void Runtime::schedule_routine(int16_t seconds, Routine routine) {
    clock_->schedule(seconds, routine);
}
void Runtime::audit_entry(const char* summary, const char* detail) {
    // Both texts are checked before the trail is touched, so a null detail leaves no entry behind.
    const std::string summary_text = given_text(summary, "audit_entry", "summary");
    const std::string detail_text = given_text(detail, "audit_entry", "detail");
    audit_->write(summary_text, detail_text);
    // The observer is optional, and it hears of an entry only once write has returned: if write
    // throws, it is not told.
    if (observer_ != nullptr)
        observer_->audit_written(summary_text, detail_text);
}
PackedDate Runtime::today() {
    return clock_->today();
}
PackedTime Runtime::now() {
    return clock_->now();
}
const char* Runtime::date_text(PackedDate date) {
    return clock_->date_text(date);
}
const char* Runtime::time_text(PackedTime time) {
    return clock_->time_text(time);
}
const char* Runtime::long_text(int32_t value) {
    return clock_->long_text(value);
}

}  // namespace zantok
