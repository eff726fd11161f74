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
#include "sysop/csv_table.h"
#include "sysop/spool_file.h"

namespace zantok {

class Runtime;

// The header row of each file, which is also the order of its columns. Keys are space-separated;
// credit_bit is 0 or 1; call_limit and day_limit are minutes, -1 for none; time_today is seconds.
inline constexpr std::array<std::string_view, 7> account_columns = {
    "user_id", "real_name", "class", "days_left", "credits", "keys", "time_today"};
inline constexpr std::array<std::string_view, 6> class_columns = {
    "name", "class_days", "credit_bit", "call_limit", "day_limit", "keys"};

// An import that found bad rows, and therefore stored nothing. Each problem reads
// "NAME line N: why", with every text of the file quoted and its control characters escaped; a
// problem of the whole file reads "NAME: why". When the class database holds no class at all, or
// every row of the file (more than one) names a class it does not hold, the classes were not
// imported first: that is one problem of the whole file, which says so and comes first, in place
// of a line per row. problems() holds the first most_kept problems, in the order of the file;
// count() says how many there were.
class ImportRejected : public HostError {
  public:
    static constexpr size_t most_kept = 1000;

    ImportRejected(const std::string& source_name, std::vector<std::string> problems,
                   int64_t count = -1);
    const std::vector<std::string>& problems() const { return problems_; }
    int64_t count() const { return count_; }

  private:
    std::vector<std::string> problems_;
    int64_t count_;
};

struct ImportResult {
    int64_t rows = 0;
    int64_t added = 0;
    int64_t replaced = 0;   // rows whose key was stored already
    int64_t unchanged = 0;  // of those, the rows that held the stored record as it was
    int64_t removed = 0;    // stored records the file did not hold (ImportMode::replace)
};

// What an import reads, as often as it needs to: a CSV file, or CSV kept in a spool (what
// standard input gave, which can be read only once). Messages name it by name(): the file's name,
// or the name the spool was given ("standard input"). A UTF-8 byte-order mark before the header
// is not read as part of it.
class ImportSource {
  public:
    static ImportSource file(const std::filesystem::path& file);
    // The spool must outlive the source.
    static ImportSource spooled(SpoolFile& spool, std::string name);

    const std::string& name() const { return name_; }
    // Hands each row to handler, in order. Malformed quoting is a CsvSyntaxError naming name(), a
    // file or spool that cannot be read a HostError.
    void read_rows(const CsvRowHandler& handler) const;

  private:
    ImportSource() = default;

    std::string name_;
    std::filesystem::path file_;
    SpoolFile* spool_ = nullptr;
};

enum class ImportMode {
    merge,    // the file's records are added to the stored ones, or replace those of their keys
    replace,  // the file holds every record: those it does not hold are removed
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
// database where there was none. A file that cannot be read is a HostError, and so is a write or
// commit that fails, which says that nothing was imported (the batch is rolled back whole).
//
// ImportMode::replace removes, in the same batch, every stored record whose key the file does
// not hold; an account goes with its entry in the warned-users ledger (which the night never
// walks, so would keep for ever), and its password in passwords.dat is removed once the batch is
// kept (a HostError then says that the import was kept but the password stayed). A class that
// accounts are still in is not removed: the import is refused, naming the class and how many
// accounts are in it. The keys of the file are kept meanwhile in a private scratch database on
// disk, so that the room taken does not grow with the file.
ImportResult import_classes_from(Runtime& runtime, const ImportSource& source, ImportMode mode);
ImportResult import_accounts_from(Runtime& runtime, const ImportSource& source, ImportMode mode);
// The same of a file, merged.
ImportResult import_classes(Runtime& runtime, const std::filesystem::path& file);
ImportResult import_accounts(Runtime& runtime, const std::filesystem::path& file);

// One record given as the texts of its CSV row, in column order, checked as an import checks a
// row (the class against the class database, spelt as its class record spells it): the record,
// or why it cannot be stored, each problem a "why" alone (no file, no line). class_unknown tells
// that one of the problems is a class not in the class database.
struct CheckedAccount {
    AccountFields account;
    std::vector<std::string> problems;
    bool class_unknown = false;
};
struct CheckedClass {
    ClassFields bbs_class;
    std::vector<std::string> problems;
};
CheckedAccount check_account_row(Runtime& runtime, const std::vector<std::string>& row);
CheckedClass check_class_row(const std::vector<std::string>& row);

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
