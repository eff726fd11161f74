// The host's keyed-record operations and key tests. (placeholder until built)
#include "runtime/runtime.h"

namespace zantok {

DatabaseHandle Runtime::open_database(const char*, int16_t, int16_t, int16_t) {
    throw HostError("open_database: not built yet");
}
void Runtime::close_database(DatabaseHandle) {
    throw HostError("close_database: not built yet");
}
void Runtime::select_database(DatabaseHandle) {
    throw HostError("select_database: not built yet");
}
void Runtime::restore_database() {
    throw HostError("restore_database: not built yet");
}
int16_t Runtime::read_record(void*, const void*, int16_t, int16_t, int16_t) {
    throw HostError("read_record: not built yet");
}
int16_t Runtime::insert_record(const void*) {
    throw HostError("insert_record: not built yet");
}
int16_t Runtime::delete_record() {
    throw HostError("delete_record: not built yet");
}
int16_t Runtime::current_user_has_key(const char*) {
    throw HostError("current_user_has_key: not built yet");
}
int16_t Runtime::user_has_key(const uint8_t*, const char*) {
    throw HostError("user_has_key: not built yet");
}
int16_t Runtime::texts_equal(const char*, const char*) {
    throw HostError("texts_equal: not built yet");
}

}  // namespace zantok
