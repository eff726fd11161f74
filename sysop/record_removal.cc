// Records removed from the keyed files: one by its key, and accounts with what goes with them.
#include "sysop/record_removal.h"

#include <filesystem>

#include "host/record_layout.h"
#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"

namespace zantok {

bool remove_keyed_record(KeyedStore& store, DatabaseHandle database, const std::string& key) {
    RecordBytes buffer(static_cast<size_t>(store.record_length_of(database)));
    KeyedStore::Selection selected(store, database);
    // Neither call names a database, so both rest on the selection above. The deletion acts on the
    // record just read; when none has the key, && stops before it and the result is false.
    return store.read(buffer.data(), key.c_str(), 0, read_equal) == 1 &&
           store.remove_last_read().has_value();
}

AccountRemoval::AccountRemoval(Runtime& runtime)
    : runtime_(runtime),
      has_passwords_(std::filesystem::exists(runtime.directory() / Credentials::file_name)) {
    // Without a ledger file ledger_ stays null, and both remove and the destructor pass over it.
    if (std::filesystem::exists(runtime.directory() / ledger_layout::file_name))
        ledger_ = runtime.store().open(ledger_layout::file_name, ledger_layout::size);
}

AccountRemoval::~AccountRemoval() {
    if (ledger_ == nullptr)
        return;
    // An exception leaving a destructor would end the program, so a failed close is swallowed.
    try {
        runtime_.store().close(ledger_);
    } catch (const HostError&) {
        // The runtime's end closes what is left open.
    }
}

std::optional<RemovedAccount> AccountRemoval::remove(const std::string& user_id) {
    KeyedStore& store = runtime_.store();
    std::optional<RecordBytes> stored = store.find(store.account_database(), user_id);
    if (!stored)
        return std::nullopt;
    RemovedAccount removed{.account = decode_account(stored->data())};
    // The stored spelling of the user-id serves for the account, the ledger and the spool alike.
    remove_keyed_record(store, store.account_database(), removed.account.user_id);
    if (ledger_ != nullptr)
        removed.ledger_entry = remove_keyed_record(store, ledger_, removed.account.user_id);
    if (has_passwords_) {
        if (!removed_user_ids_)
            removed_user_ids_ = std::make_unique<SpoolFile>("the user-ids of the removed accounts");
        removed_user_ids_->write_record(removed.account.user_id);
    }
    return removed;
}

int64_t AccountRemoval::forget_passwords(const std::string& kept_already) {
    // No spool means that no account was removed, or that there was no passwords file at
    // construction.
    if (!removed_user_ids_)
        return 0;
    int64_t forgotten = 0;
    try {
        Credentials credentials(runtime_.directory());
        // Only user-ids for which clear_password returns true are counted: three accounts removed,
        // two of them cleared, give 2.
        removed_user_ids_->for_each_record([&](std::string_view user_id, std::string_view) {
            if (credentials.clear_password(std::string(user_id)))
                ++forgotten;
        });
    } catch (const HostError& error) {
        throw HostError(kept_already + " the passwords of the removed accounts were not all " +
                        "removed from " + Credentials::file_name + ": " + error.what());
    }
    // Dropped only once every user-id has gone through, so that a second call returns 0.
    removed_user_ids_.reset();
    return forgotten;
}

}  // namespace zantok
