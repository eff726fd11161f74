// Accounts and classes in and out of the host's keyed files as CSV.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/records.h"

namespace zantok {

class Runtime;

// The header row of each file, which is also the order of its columns. Keys are space-separated;
// credit_bit is 0 or 1; call_limit and day_limit are minutes, -1 for none; time_today is seconds.
inline constexpr std::array<std::string_view, 7> account_columns = {
    "user_id", "real_name", "class", "days_left", "credits", "keys", "time_today"};
inline constexpr std::array<std::string_view, 6> class_columns = {
    "name", "class_days", "credit_bit", "call_limit", "day_limit", "keys"};

// An import that found bad rows, and therefore stored nothing. Each problem reads
// "NAME line N: why", with every text of the file quoted and its control characters escaped.
class ImportRejected : public HostError {
  public:
    ImportRejected(const std::string& source_name, std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    std::vector<std::string> problems_;
};

struct ImportResult {
    int64_t rows = 0;
    int64_t added = 0;
    int64_t replaced = 0;  // rows whose key was stored already
};

// Reads the whole file (header row, then one row per record) and stores every row in one batch,
// or stores nothing and throws ImportRejected listing every bad row: a wrong header or field
// count; a user-id or class name that is empty, too long, or holds control characters; a class
// name holding / or \; a real name or keys too long or holding control characters; a number
// that is not one or lies outside its field's range; a key given twice in the file (letter case
// aside, as the keyed files compare keys); an account whose class is not in the class
// database. Malformed CSV quoting is reported the same way. A row whose key is stored already
// replaces that record. An account's class is stored spelt as its class record names it, and a
// class that an import spells otherwise ("premium" for PREMIUM) takes its accounts along in the
// same batch. A row that holds a stored record as it is, byte for byte, is not written again, so
// an import of an export leaves the files as they were. The file is read twice, so that a bad one
// leaves the keyed files untouched (not even rewritten), and a bad class file creates no class
// database where there was none. A file that cannot be read is a HostError.
ImportResult import_classes(Runtime& runtime, const std::filesystem::path& file);
ImportResult import_accounts(Runtime& runtime, const std::filesystem::path& file);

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
