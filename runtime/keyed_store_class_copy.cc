// The keyed store's copy of the class file in memory: when it may answer, and its making.
#include <string>
#include <string_view>

#include "runtime/keyed_store.h"
#include "runtime/keyed_store_file.h"

namespace zantok {

const RecordCache* KeyedStore::cache_checked_again(File& file, const char* operation) {
    keyed::ClassCopy& copy = file.copy;
    const int state = sqlite3_txn_state(db_, file.schema.c_str());
    // What the open transaction wrote to the file (through the store or any SQL on the
    // connection) is in SQLite's pages only, until the transaction ends.
    if (state == SQLITE_TXN_WRITE)
        return nullptr;
    if (state == SQLITE_TXN_NONE) {
        // The transaction's first read of the file: SQL's would take the file's shared lock,
        // keep it to the transaction's end (no other process commits to the file meanwhile), and
        // learn whether another process committed to it since this connection last looked.
        sqlite3_stmt* stmt = copy.take_shared_lock.get();
        const int result = sqlite3_step(stmt);
        if (result != SQLITE_ROW) {
            const std::string why = transaction_failure(result, file.name);
            sqlite3_reset(stmt);
            throw HostError(std::string(operation) + ": the record cannot be read: " + why);
        }
        sqlite3_reset(stmt);
    }
    // Moves with every commit to the file: this connection's, and another process's that the
    // shared lock's taking found.
    unsigned int version = 0;
    if (sqlite3_file_control(db_, file.schema.c_str(), SQLITE_FCNTL_DATA_VERSION, &version) !=
        SQLITE_OK)
        return nullptr;
    if (!copy.cache->made_at(version) && !fill_cache(file, version, operation))
        return nullptr;
    copy.checked_at = stamp_now(file);
    return copy.cache->holds_file() ? copy.cache.get() : nullptr;
}

bool KeyedStore::fill_cache(File& file, uint32_t version, const char* operation) {
    RecordCache& cache = *file.copy.cache;
    cache.begin(version);
    sqlite3_stmt* stmt = file.copy.every_record.get();
    keyed::ResetOnExit reset(stmt);
    int result;
    while ((result = sqlite3_step(stmt)) == SQLITE_ROW) {
        // A key stored as anything but text compares as SQL alone knows.
        if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) {
            cache.hold_nothing();
            return true;
        }
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const std::string_view key_text(key, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 1));
        if (!cache.add(key_text, data, static_cast<size_t>(sqlite3_column_bytes(stmt, 1))))
            return true;
    }
    if (result == SQLITE_DONE) {
        cache.finish();
        return true;
    }
    // A file that cannot be read whole may still give the record asked for (a damaged page
    // elsewhere): SQL answers the read, as it would without the copy. Unless the failure took
    // the transaction with it: then the read fails as SQL's would have.
    const std::string why = transaction_failure(result, file.name);
    cache.clear();
    if (!transaction_open())
        throw HostError(std::string(operation) + ": the record cannot be read: " + why);
    return false;
}

}  // namespace zantok
