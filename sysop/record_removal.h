// Records removed from the keyed files: one by its key, and accounts with what goes with them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/host_services.h"
#include "runtime/records.h"
#include "sysop/spool_file.h"

namespace zantok {

class KeyedStore;
class Runtime;

// Removes the record whose key equals key (in any letter case), read first and then deleted as
// the module deletes one, within whatever transaction is open; false when there is none.
bool remove_keyed_record(KeyedStore& store, DatabaseHandle database, const std::string& key);

// One account removed, and whether its ledger entry went with it.
struct RemovedAccount {
    AccountFields account;
    bool ledger_entry = false;
};

// Removes accounts within the caller's batch, each with its entry in the warned-users ledger: the
// night never walks the ledger as a whole, so an entry left behind would stay for ever, and would
// keep a later account of the same user-id from its first letter. The passwords of the accounts
// removed (passwords.dat, a database apart from the keyed files and their batch) are removed by
// forget_passwords once the batch is kept; meanwhile their user-ids wait in a spool on disk, so
// that the room taken does not grow with how many go.
class AccountRemoval {
  public:
    // Opens the ledger when the BBS has one, and creates none. To be made before the batch
    // begins: opening a keyed file commits whatever is open.
    explicit AccountRemoval(Runtime& runtime);
    // Closes the ledger; to go after the batch, so that the close commits nothing of it.
    ~AccountRemoval();
    AccountRemoval(const AccountRemoval&) = delete;
    AccountRemoval& operator=(const AccountRemoval&) = delete;

    // Removes the account of user_id (in any letter case) and its ledger entry; nothing when there
    // is no such account.
    std::optional<RemovedAccount> remove(const std::string& user_id);

    // After the batch was committed: removes the passwords of the accounts removed, and says how
    // many there were. A HostError when one cannot be removed, its message beginning with
    // kept_already (what was done all the same: "ALICE was deleted, but").
    int64_t forget_passwords(const std::string& kept_already);

  private:
    Runtime& runtime_;
    DatabaseHandle ledger_ = nullptr;
    bool has_passwords_ = false;
    std::unique_ptr<SpoolFile> removed_user_ids_;
};

}  // namespace zantok
