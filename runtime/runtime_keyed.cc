// The host's keyed-record operations, the key tests and the host's text comparison.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/ascii_case.h"
#include "runtime/key_list.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

DatabaseHandle Runtime::open_database(const char* name, int16_t record_length, int16_t, int16_t) {
    if (name == nullptr)
        throw HostError("open_database: no file name given");
    return store().open(name, record_length);
}

void Runtime::close_database(DatabaseHandle database) {
    store().close(database);
}

void Runtime::select_database(DatabaseHandle database) {
    store().select(database);
}

void Runtime::restore_database() {
    store().restore();
}

// The observer hears of a keyed operation once it has done its work; one that throws is not
// reported. The file named is the one selected for the operation.
int16_t Runtime::read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                             int16_t) {
    int16_t result = store().read(buffer, key, key_number, operation);
    if (observer() != nullptr)
        observer()->record_read(store().selected_name("read_record"), operation,
                                result != 0 ? static_cast<const uint8_t*>(buffer) : nullptr);
    return result;
}

int16_t Runtime::insert_record(const void* record) {
    int16_t result = store().insert(record);
    if (observer() != nullptr)
        observer()->record_inserted(store().selected_name("insert_record"),
                                    static_cast<const uint8_t*>(record), result != 0);
    return result;
}

int16_t Runtime::delete_record() {
    std::optional<RecordBytes> removed = store().remove_last_read();
    if (!removed)
        return 0;
    if (observer() != nullptr)
        observer()->record_deleted(store().selected_name("delete_record"), removed->data());
    return 1;
}

int16_t Runtime::user_has_key(const uint8_t* account, const char* key) {
    if (account == nullptr)
        throw HostError("user_has_key: no account record given");
    const std::string_view wanted = key != nullptr ? key : "";
    // The account's own keys are asked first, so a key both hold is the account's own.
    KeyHolder holder = KeyHolder::none;
    if (!wanted.empty()) {
        if (key_list_names(field_view(account, account_layout::user_keys), wanted)) {
            holder = KeyHolder::own;
        } else {
            // The class record is looked at where the store holds it, not copied.
            store().look_at(
                store().class_database(), field_view(account, account_layout::class_name),
                [&](const uint8_t* record, size_t size) {
                    if (key_list_names(field_view(record, size, class_layout::class_keys), wanted))
                        holder = KeyHolder::class_keys;
                });
        }
    }
    const int16_t result = holder != KeyHolder::none ? 1 : 0;
    if (observer() != nullptr)
        observer()->key_tested(account, wanted, result, holder);
    return result;
}

int16_t Runtime::current_user_has_key(const char* key) {
    return user_has_key(account_of_channel(variables().current_channel), key);
}

int16_t Runtime::texts_equal(const char* a, const char* b) {
    return equal_ignoring_case(a != nullptr ? a : "", b != nullptr ? b : "") ? 1 : 0;
}

}  // namespace zantok
