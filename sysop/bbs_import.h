// Accounts and classes into the host's keyed files from CSV, all or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sysop/csv_table.h"
#include "sysop/spool_file.h"
// The row checks name what an import refuses (ImportRejected) and the columns it reads; the
// export writes the files it reads back. Callers of the import mostly use all three.
#include "sysop/bbs_export.h"
#include "sysop/import_rows.h"

namespace zantok {

class Runtime;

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
// A file out of key order is read once more: its rows are checked and kept in a private scratch
// database on disk ($TMPDIR), put in key order there, and stored from it in key order, which a
// keyed file takes as fast as a file in key order; what is stored and reported is the same as
// for the same rows in key order. The room taken in memory does not grow with the file.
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

}  // namespace zantok
