// Test helpers that put account and class records into a runtime's keyed files and read them back.
#include "tests/support/bbs_records.h"

#include "runtime/keyed_store.h"

namespace zantok::testing {

// Moves account and class records between their field structs and the keyed store: writing
// encodes, puts and commits in one call, reading finds by key and decodes the stored bytes. Both
// directions use the runtime's own store connection, so a read goes through the same connection as
// the writes.
void put_account(Runtime& runtime, const AccountFields& fields) {
    KeyedStore& store = runtime.store();
    store.put(store.account_database(), encode_account(fields));
    store.commit();
}

void put_class(Runtime& runtime, const ClassFields& fields) {
    KeyedStore& store = runtime.store();
    store.put(store.class_database(), encode_class(fields));
    store.commit();
}

std::optional<AccountFields> stored_account(Runtime& runtime, const std::string& user_id) {
    KeyedStore& store = runtime.store();
    auto record = store.find(store.account_database(), user_id);
    // A missing key gives nullopt, so decoding only sees a record that was found.
    if (!record)
        return std::nullopt;
    return decode_account(record->data());
}

std::optional<ClassFields> stored_class(Runtime& runtime, const std::string& name) {
    KeyedStore& store = runtime.store();
    auto record = store.find(store.class_database(), name);
    if (!record)
        return std::nullopt;
    return decode_class(record->data());
}

}  // namespace zantok::testing
