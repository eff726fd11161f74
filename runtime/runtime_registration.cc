// The host's registration, clock, audit and text operations. (placeholder until built)
#include "runtime/runtime.h"

namespace zantok {

const char* Runtime::module_name_from_file(const char*) {
    throw HostError("module_name_from_file: not built yet");
}
int16_t Runtime::register_module(ModuleRecord*) {
    throw HostError("register_module: not built yet");
}
HostRoutine Runtime::host_slot3_routine() {
    throw HostError("host_slot3_routine: not built yet");
}
void Runtime::register_text_variable(const char*, TextRoutine) {
    throw HostError("register_text_variable: not built yet");
}
void Runtime::schedule_routine(int16_t, Routine) {
    throw HostError("schedule_routine: not built yet");
}
void Runtime::audit_entry(const char*, const char*) {
    throw HostError("audit_entry: not built yet");
}
PackedDate Runtime::today() {
    throw HostError("today: not built yet");
}
PackedTime Runtime::now() {
    throw HostError("now: not built yet");
}
const char* Runtime::date_text(PackedDate) {
    throw HostError("date_text: not built yet");
}
const char* Runtime::time_text(PackedTime) {
    throw HostError("time_text: not built yet");
}
const char* Runtime::long_text(int32_t) {
    throw HostError("long_text: not built yet");
}

}  // namespace zantok
