// The new day of the stored accounts: the time each used today is forgotten when the night comes,
// once for each date.
#include "server/new_day.h"

#include <optional>
#include <string>

#include <sqlite3.h>

#include "host/host_services.h"
#include "host/record_layout.h"
#include "runtime/host_error.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok::server {

void forget_time_used_today(KeyedStore& store) {
    const DatabaseHandle accounts = store.account_database();
    KeyedStore::Transaction day(store);
    {
        KeyedStore::Selection walking(store, accounts);
        RecordBytes account(static_cast<size_t>(store.record_length_of(accounts)));
        // The key the walk goes on from: a write ends the store's walk, and the next read seeks
        // past the account written.
        std::optional<std::string> last_key;
        while ((last_key ? store.read(account.data(), last_key->c_str(), 0, read_first_greater)
                         : store.read(account.data(), nullptr, 0, read_first)) == 1) {
            last_key = field_text(account.data(), account_layout::user_id);
            if (read_i32(account.data(), account_layout::time_today.offset) == 0)
                continue;
            write_i32(account.data(), account_layout::time_today.offset, 0);
            store.put(accounts, account);
        }
    }
    day.commit();
}

namespace {

// nights.dat on the new day's connection: the board's worker attaches nothing else of it.
constexpr const char* days_schema = "days";

std::string sql_failure(KeyedStore& store, int result) {
    return store.transaction_failure(result, kept_nights_file_name);
}

// Runs one statement of the record with the date and the time bound as ?1 and ?2, where it has
// them; SQLITE_ROW or SQLITE_DONE, or a HostError.
int run_on_record(KeyedStore& store, const std::string& sql, const NightMoment& moment) {
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        const int parameters = sqlite3_bind_parameter_count(statement);
        if (parameters >= 1)
            sqlite3_bind_text(statement, 1, moment.date.c_str(), -1, SQLITE_TRANSIENT);
        if (parameters >= 2)
            sqlite3_bind_text(statement, 2, moment.time.c_str(), -1, SQLITE_TRANSIENT);
        result = sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        throw HostError("the record of new days in " + std::string(kept_nights_file_name) +
                        " cannot be used: " + sql_failure(store, result));
    return result;
}

}  // namespace

bool begin_new_day(Runtime& runtime, const NightMoment& moment) {
    KeyedStore& store = runtime.store();
    store.attach_database(runtime.directory() / kept_nights_file_name, days_schema);
    const std::string table = std::string(days_schema) + "." + new_days_table;
    KeyedStore::Transaction day(store);
    run_on_record(store,
                  "CREATE TABLE IF NOT EXISTS " + table +
                      "(date TEXT NOT NULL PRIMARY KEY, time TEXT NOT NULL)",
                  moment);
    if (run_on_record(store, "SELECT 1 FROM " + table + " WHERE date = ?1", moment) == SQLITE_ROW)
        return false;  // the batch ends unkept: it wrote nothing but a table that was there
    forget_time_used_today(store);
    run_on_record(store, "INSERT INTO " + table + "(date, time) VALUES (?1, ?2)", moment);
    day.commit();
    return true;
}

}  // namespace zantok::server
