// One account or one class changed, added or deleted at a time, all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/records.h"

namespace zantok {

class Runtime;

// An edit that was refused, and therefore changed nothing. why() says why without naming the
// record (the caller does); what() says both.
class EditRefused : public HostError {
  public:
    enum class Reason {
        no_such_record,  // the record is not stored and was not to be added
        bad_value,       // a field as the import would refuse it in a CSV row
        unknown_class,   // the account's class is not in the class database
        in_use,          // a class that accounts are still in
    };
    EditRefused(Reason reason, const std::string& record, const std::string& why);
    Reason reason() const { return reason_; }
    const std::string& why() const { return why_; }

  private:
    Reason reason_;
    std::string why_;
};

// The fields to set, each as the text of its CSV column ("30", "A B", "0" or "1"), checked with
// the import's checks and words; a field not given keeps its stored value.
struct AccountChanges {
    std::optional<std::string> real_name;
    std::optional<std::string> class_name;
    std::optional<std::string> days_left;
    std::optional<std::string> credits;
    std::optional<std::string> keys;
    std::optional<std::string> time_today;
};
struct ClassChanges {
    std::optional<std::string> class_days;
    std::optional<std::string> credit_bit;
    std::optional<std::string> call_limit;
    std::optional<std::string> day_limit;
    std::optional<std::string> keys;
};

enum class WhenMissing {
    refuse,  // a record that is not stored is refused (EditRefused, no_such_record)
    add,     // a record that is not stored is added, its fields not given empty or 0
};

// A record as it was before the edit (nothing when it was added) and as it is stored now. written
// is false when the record held every value given already, and nothing was written.
struct AccountEdit {
    std::optional<AccountFields> before;
    AccountFields after;
    bool written = false;
};
struct ClassEdit {
    std::optional<ClassFields> before;
    ClassFields after;
    bool written = false;
};

// Sets the given fields of the account of user_id (found in any letter case, and kept as it is
// spelt), or adds it. A new account needs its class. The account's class is stored spelt as its
// class record spells it. Each change is one batch of the keyed files.
AccountEdit set_account(Runtime& runtime, const std::string& user_id, const AccountChanges& changes,
                        WhenMissing missing);
// The same of the class of name. A class's name is kept as its record spells it.
ClassEdit set_class(Runtime& runtime, const std::string& name, const ClassChanges& changes,
                    WhenMissing missing);

// An account deleted, with its entry in the warned-users ledger (see AccountRemoval) and its
// password; what went with it.
struct AccountDeletion {
    AccountFields account;
    bool ledger_entry = false;
    bool password = false;
};
// Deletes the account of user_id (in any letter case). A HostError, its message saying that the
// account was deleted all the same, when its password cannot be removed.
AccountDeletion delete_account(Runtime& runtime, const std::string& user_id);
// Deletes the class of name (in any letter case); refused (in_use) while accounts are in it,
// saying how many.
ClassFields delete_class(Runtime& runtime, const std::string& name);

// How many accounts are in the class of name (in any letter case).
int64_t accounts_in_class(Runtime& runtime, const std::string& name);

}  // namespace zantok
