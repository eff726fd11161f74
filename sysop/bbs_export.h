// Accounts and classes out of the host's keyed files: as CSV that the importers read back to
// the same records, and as records in key order for the listings.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "runtime/records.h"

namespace zantok {

class Runtime;

// The stored class names, spelt as their records spell them, in name order.
std::vector<std::string> stored_class_names(Runtime& runtime);

// One record as the fields of its CSV row, in column order.
std::vector<std::string> account_row(const AccountFields& account);
std::vector<std::string> class_row(const ClassFields& bbs_class);

// The header and every stored record in key order, as CSV that the importers read back to the
// same records. An account's class is written as its class record spells it.
void export_accounts(Runtime& runtime, std::ostream& out);
void export_classes(Runtime& runtime, std::ostream& out);

// Every stored record, in key order.
std::vector<AccountFields> stored_accounts(Runtime& runtime);
std::vector<ClassFields> stored_classes(Runtime& runtime);
// The same handed to visit one at a time, as each is read: a file of any size takes the room of
// one record. visit must not change the file.
void for_each_stored_account(Runtime& runtime,
                             const std::function<void(const AccountFields&)>& visit);
void for_each_stored_class(Runtime& runtime, const std::function<void(const ClassFields&)>& visit);

}  // namespace zantok
