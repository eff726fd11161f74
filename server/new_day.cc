// The new day of the stored accounts: the time each used today is forgotten when the night comes.
#include "server/new_day.h"

#include <optional>
#include <string>

#include "host/host_services.h"
#include "host/record_layout.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"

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

}  // namespace zantok::server
