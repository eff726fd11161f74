// Accounts and classes into the host's keyed files from CSV, all or nothing: the file checked
// whole first, then stored in one batch.
#include "sysop/bbs_import.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "sysop/csv_table.h"
#include "sysop/import_rows.h"
#include "sysop/key_ordered_rows.h"
#include "sysop/record_removal.h"
#include "sysop/seen_keys.h"

namespace zantok {

namespace {

// The file's name as messages show it.
std::string shown_name(const std::filesystem::path& file) {
    std::string quoted = shown_text(file.filename().string());
    return quoted.substr(1, quoted.size() - 2);
}

// Hands each data row of the right width to take_row; every other problem goes to check.
void read_rows(const ImportSource& source, RowChecker& check,
               const std::function<void(const CsvRow&)>& take_row) {
    try {
        source.read_rows([&](CsvRow&& row) {
            if (check.accept_shape(row))
                take_row(row);
        });
    } catch (const CsvSyntaxError& error) {
        // Malformed quoting ends the read; what was found before it is still reported.
        check.syntax_problem(error.what());
        return;
    }
    check.finish_file();
}

// True when the file holds this very record already: storing it again would change nothing but
// the file's bytes, and an import of an export is to change nothing at all.
bool holds_already(KeyedStore& store, DatabaseHandle database, const RecordBytes& record) {
    const FieldSpan key{0, static_cast<size_t>(store.key_length_of(database))};
    std::optional<RecordBytes> stored = store.find(database, field_text(record.data(), key));
    return stored && *stored == record;
}

// How many records a walk holds before it writes them (respelt accounts) or hands them on to be
// removed: enough that the walk seeks afresh only once per so many, few enough that they take no
// room to speak of.
constexpr size_t walk_batch = 1024;

// Walks the records of database as the module walks them (first, then first greater than the
// last), handing take each record read. A walk of the store's own must not see the file change,
// but this one may: when take returns true (what it gathered is a batch), write_batch is called,
// and may change the file, before the walk seeks on afresh from the last key read. write_batch is
// also called once at the end.
void walk_in_batches(KeyedStore& store, DatabaseHandle database,
                     const std::function<bool(const RecordBytes& record)>& take,
                     const std::function<void()>& write_batch) {
    const size_t length = static_cast<size_t>(store.record_length_of(database));
    const FieldSpan key{0, static_cast<size_t>(store.key_length_of(database))};
    RecordBytes record(length);
    // The key the walk goes on from, apart from the record read into; none before the first.
    std::optional<std::string> last_key;
    for (;;) {
        bool batch_full = false;
        {
            KeyedStore::Selection selected(store, database);
            int16_t found =
                last_key ? store.read(record.data(), last_key->c_str(), 0, read_first_greater)
                         : store.read(record.data(), nullptr, 0, read_first);
            while (found == 1) {
                last_key = field_text(record.data(), key);
                if (take(record)) {
                    batch_full = true;
                    break;
                }
                found = store.read(record.data(), last_key->c_str(), 0, read_first_greater);
            }
        }
        write_batch();
        if (!batch_full)
            return;
    }
}

// Accounts are stored with their class spelt as its class record spells it (see parse_account),
// so a class that an import gave another spelling ("premium" for PREMIUM) takes its accounts
// along; before holds the class names as they were spelt before the import. The respelt accounts
// are written a batch at a time, so the room taken is one batch, however many accounts change.
void respell_accounts(Runtime& runtime, const ClassNames& before) {
    ClassNames respelt;
    for (const auto& [key, name] : class_names_by_key(runtime))
        if (auto earlier = before.find(key); earlier != before.end() && earlier->second != name)
            respelt.emplace(key, name);
    if (respelt.empty() ||
        !std::filesystem::exists(runtime.directory() / KeyedStore::account_file_name))
        return;
    KeyedStore& store = runtime.store();
    const DatabaseHandle accounts = store.account_database();
    std::vector<RecordBytes> changed;
    changed.reserve(walk_batch);
    walk_in_batches(
        store, accounts,
        [&](const RecordBytes& record) {
            const std::string stored = field_text(record.data(), account_layout::class_name);
            auto name = respelt.find(ascii_upper(stored));
            if (name == respelt.end() || name->second == stored)
                return false;
            changed.push_back(record);
            put_field_text(changed.back().data(), account_layout::class_name, name->second);
            return changed.size() == walk_batch;
        },
        [&] {
            for (const RecordBytes& account : changed) store.put(accounts, account);
            changed.clear();
        });
}

// The keys of the stored records of database that the file did not give (given tells whether it
// gave a key), handed to remove a batch at a time.
void remove_absent(KeyedStore& store, DatabaseHandle database,
                   const std::function<bool(const std::string& key)>& given,
                   const std::function<void(const std::vector<std::string>& keys)>& remove) {
    const FieldSpan key{0, static_cast<size_t>(store.key_length_of(database))};
    std::vector<std::string> absent;
    walk_in_batches(
        store, database,
        [&](const RecordBytes& record) {
            std::string stored = field_text(record.data(), key);
            if (given(stored))
                return false;
            absent.push_back(std::move(stored));
            return absent.size() == walk_batch;
        },
        [&] {
            if (!absent.empty())
                remove(absent);
            absent.clear();
        });
}

using RecordOf = std::function<bool(RowChecker& check, const CsvRow& row, RecordBytes& record)>;

// Runs one read of the file, first with keys checked as a file in key order (an export is), and
// again from the start with every key kept should the file be out of order.
template <typename Pass>
auto with_seen_keys(const Pass& pass) {
    try {
        return pass(SeenKeys::Kind::in_order);
    } catch (const SeenKeys::OutOfOrder&) {
        return pass(SeenKeys::Kind::every_key);
    }
}

// What one kind of record needs of store_rows.
struct RowsOf {
    DatabaseHandle (KeyedStore::*database_of)();
    std::span<const std::string_view> columns;
    const char* key_name;  // as problems name the key: "user-id"
    RecordOf record_of;
    size_t class_count = 0;  // the classes stored, for the hint of a board without any
    // Removes the stored records of these keys, which the file did not give (ImportMode::replace),
    // within the batch; may refuse the file by adding problems to check.
    std::function<void(RowChecker& check, const std::vector<std::string>& keys)> remove{};
    // Makes the batch's other changes, last.
    std::function<void()> before_commit{};
};

// The rows of a file out of key order, checked and kept in key order; nullptr when a row is bad
// or a key is given twice, which the caller then reads the file again to report as an import
// reports it.
std::unique_ptr<KeyOrderedRows> kept_in_key_order(const ImportSource& source, const RowsOf& rows) {
    auto kept = std::make_unique<KeyOrderedRows>(source.name());
    RowChecker check(source.name(), rows.columns, SeenKeys::Kind::in_order, rows.class_count);
    RecordBytes record;
    read_rows(source, check, [&](const CsvRow& row) {
        // Once the file is known to be bad, what matters is only that it is.
        if (check.clean() && rows.record_of(check, row, record))
            kept->add(field_text(record.data(), {0, record.size()}), row.fields);
    });
    if (!check.clean() || !kept->sort())
        return nullptr;
    return kept;
}

// Two passes: the first only checks, so that a bad file leaves the keyed file untouched, not even
// rewritten as it was; the second stores each record in one batch (and is rolled back should the
// file have changed in between and turned bad). The keyed file is opened only for the second pass,
// so that a bad file does not leave an empty class database behind. A row that holds a stored
// record as it is, byte for byte, is not written again.
//
// A file in key order is checked with each key against the one before, and stored as it is read.
// A first pass that finds the file out of key order reads it again from the start, checking and
// keeping its rows in key order (KeyOrderedRows), and the batch stores what was kept: the rows
// checked, in the order of the keyed file's pages. Should that read find a bad row or a key given
// twice, the file is read once more keeping every key (SeenKeys::Kind::every_key), as the problems
// are told in the order of the file, and so is a second pass that finds the file out of order
// after all (it changed in between; its batch is rolled back). The second pass of a replacing
// import keeps every key from the start, to tell the stored records the file does not hold.
ImportResult store_rows(Runtime& runtime, const ImportSource& source, ImportMode mode,
                        const RowsOf& rows) {
    RecordBytes record;
    auto checked = [&](RowChecker& check, const CsvRow& row) {
        return rows.record_of(check, row, record) &&
               check.first_time(rows.key_name, field_text(record.data(), {0, record.size()}));
    };
    auto check_pass = [&](SeenKeys::Kind keys) {
        RowChecker first(source.name(), rows.columns, keys, rows.class_count);
        read_rows(source, first, [&](const CsvRow& row) { checked(first, row); });
        if (!first.clean())
            throw first.rejected(runtime.directory());
    };
    std::unique_ptr<KeyOrderedRows> kept;
    try {
        check_pass(SeenKeys::Kind::in_order);
    } catch (const SeenKeys::OutOfOrder&) {
        kept = kept_in_key_order(source, rows);
        if (!kept)
            check_pass(SeenKeys::Kind::every_key);
    }

    KeyedStore& store = runtime.store();
    DatabaseHandle database = (store.*rows.database_of)();
    auto put = [&](ImportResult& result) {
        if (holds_already(store, database, record))
            ++result.unchanged;
        else
            store.put(database, record);
    };
    // One batch: put_rows puts the file's records; given tells the keys the file gave.
    auto in_batch = [&](RowChecker& check, const std::function<void(ImportResult&)>& put_rows,
                        const std::function<bool(const std::string&)>& given) {
        KeyedStore::Transaction batch = store.transaction();
        int64_t before = store.count(database);
        ImportResult result;
        put_rows(result);
        if (check.clean() && mode == ImportMode::replace) {
            const int64_t stored = store.count(database);
            remove_absent(store, database, given,
                          [&](const std::vector<std::string>& keys) { rows.remove(check, keys); });
            result.removed = stored - store.count(database);
        }
        if (!check.clean())
            throw check.rejected(runtime.directory());
        if (rows.before_commit)
            rows.before_commit();
        result.added = store.count(database) + result.removed - before;
        result.replaced = result.rows - result.added;
        batch.commit();
        return result;
    };
    auto store_pass = [&](SeenKeys::Kind keys) {
        RowChecker check(source.name(), rows.columns, keys, rows.class_count);
        return in_batch(
            check,
            [&](ImportResult& result) {
                read_rows(source, check, [&](const CsvRow& row) {
                    ++result.rows;
                    if (checked(check, row) && check.clean())
                        put(result);
                });
            },
            // Noting a stored key among the file's changes nothing: the file has been read.
            [&](const std::string& key) {
                return check.seen_keys().given_before(key, 0).has_value();
            });
    };
    auto store_kept = [&] {
        RowChecker check(source.name(), rows.columns, SeenKeys::Kind::in_order, rows.class_count);
        return in_batch(
            check,
            [&](ImportResult& result) {
                CsvRow row;
                kept->for_each([&](std::vector<std::string>& fields) {
                    ++result.rows;
                    row.fields = std::move(fields);
                    if (rows.record_of(check, row, record) && check.clean())
                        put(result);
                });
            },
            [&](const std::string& key) { return kept->holds(key); });
    };
    try {
        if (kept)
            return store_kept();
        if (mode == ImportMode::replace)
            return store_pass(SeenKeys::Kind::every_key);
        return with_seen_keys(store_pass);
    } catch (const ImportRejected&) {
        throw;
    } catch (const HostError& error) {
        // A write or the commit failed, and the batch is rolled back whole (the store rolls back
        // everything open with a commit that fails): the import is refused, not half kept.
        throw HostError(source.name() + ": nothing was imported; " + error.what());
    }
}

// Removes the classes of names, which the file did not give; a class that accounts are still in
// stays, and refuses the file (they would be left without a class): none is removed then.
void remove_classes_not_in_use(Runtime& runtime, RowChecker& check,
                               const std::vector<std::string>& names) {
    KeyedStore& store = runtime.store();
    std::map<std::string, int64_t> accounts_in;  // by folded name
    for (const std::string& name : names) accounts_in.emplace(ascii_upper(name), 0);
    store.for_each(store.account_database(), [&](const uint8_t* account) {
        auto in = accounts_in.find(ascii_upper(field_view(account, account_layout::class_name)));
        if (in != accounts_in.end())
            ++in->second;
    });
    for (const std::string& name : names) {
        const int64_t accounts = accounts_in[ascii_upper(name)];
        if (accounts > 0)
            check.file_problem(
                "class " + shown_text(name) + " would be removed, but " + std::to_string(accounts) +
                (accounts == 1 ? " account is in it (move it" : " accounts are in it (move them") +
                " to another class first, or keep the class in the file)");
    }
    if (!check.clean())
        return;
    for (const std::string& name : names) remove_keyed_record(store, store.class_database(), name);
}

}  // namespace

ImportSource ImportSource::file(const std::filesystem::path& file) {
    ImportSource source;
    source.name_ = shown_name(file);
    source.file_ = file;
    return source;
}

ImportSource ImportSource::spooled(SpoolFile& spool, std::string name) {
    ImportSource source;
    source.name_ = std::move(name);
    source.spool_ = &spool;
    return source;
}

void ImportSource::read_rows(const CsvRowHandler& handler) const {
    if (spool_ == nullptr) {
        read_csv_file(file_, handler, name_);
        return;
    }
    CsvReader reader(name_, handler);
    bool first = true;
    spool_->read_all([&](std::string_view piece) {
        // A spreadsheet's UTF-8 byte-order mark is not part of the first field. The first piece
        // is the spool's first block whole, so it holds the mark when there is one.
        if (first && piece.starts_with("\xEF\xBB\xBF"))
            piece.remove_prefix(3);
        first = false;
        reader.feed(piece);
    });
    reader.finish();
}

ImportResult import_classes_from(Runtime& runtime, const ImportSource& source, ImportMode mode) {
    const ClassNames before = class_names_by_key(runtime);
    return store_rows(runtime, source, mode,
                      {.database_of = &KeyedStore::class_database,
                       .columns = class_columns,
                       .key_name = "class name",
                       .record_of =
                           [](RowChecker& check, const CsvRow& row, RecordBytes& record) {
                               ClassFields fields;
                               if (!parse_class(check, row.fields, fields))
                                   return false;
                               record = encode_class(fields);
                               return true;
                           },
                       .remove =
                           [&](RowChecker& check, const std::vector<std::string>& names) {
                               remove_classes_not_in_use(runtime, check, names);
                           },
                       .before_commit = [&] { respell_accounts(runtime, before); }});
}

ImportResult import_accounts_from(Runtime& runtime, const ImportSource& source, ImportMode mode) {
    const ClassNames classes = class_names_by_key(runtime);
    std::optional<AccountRemoval> removal;
    if (mode == ImportMode::replace)
        removal.emplace(runtime);  // before the batch: opening the ledger commits what is open
    ImportResult result =
        store_rows(runtime, source, mode,
                   {.database_of = &KeyedStore::account_database,
                    .columns = account_columns,
                    .key_name = "user-id",
                    .record_of =
                        [&](RowChecker& check, const CsvRow& row, RecordBytes& record) {
                            AccountFields fields;
                            if (!parse_account(check, row.fields, classes, fields))
                                return false;
                            record = encode_account(fields);
                            return true;
                        },
                    .class_count = classes.size(),
                    .remove =
                        [&](RowChecker&, const std::vector<std::string>& user_ids) {
                            for (const std::string& user_id : user_ids) removal->remove(user_id);
                        }});
    if (removal)
        removal->forget_passwords(source.name() + ": imported, but");
    return result;
}

ImportResult import_classes(Runtime& runtime, const std::filesystem::path& file) {
    return import_classes_from(runtime, ImportSource::file(file), ImportMode::merge);
}

ImportResult import_accounts(Runtime& runtime, const std::filesystem::path& file) {
    return import_accounts_from(runtime, ImportSource::file(file), ImportMode::merge);
}

}  // namespace zantok
