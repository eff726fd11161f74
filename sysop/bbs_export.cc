// Accounts and classes out of the host's keyed files: as CSV that the importers read back to
// the same records, and as records in key order for the listings.
#include "sysop/bbs_export.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "sysop/csv_table.h"
#include "sysop/import_rows.h"

namespace zantok {

// Reads just the name field of each record, without decoding the rest. The check for the file
// comes before the class database is asked for, as opening it would leave an empty one behind on a
// board that has no classes.
std::vector<std::string> stored_class_names(Runtime& runtime) {
    std::vector<std::string> names;
    KeyedStore& store = runtime.store();
    if (!std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name))
        return names;
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        names.push_back(field_text(record, class_layout::name));
    });
    return names;
}

// The order of the fields must stay that of account_columns, which heads the export: a field moved
// here alone would land under another column's name.
std::vector<std::string> account_row(const AccountFields& account) {
    return {account.user_id,
            account.real_name,
            account.class_name,
            std::to_string(account.days_left),
            std::to_string(account.credits),
            account.keys,
            std::to_string(account.time_today)};
}

// Bound to class_columns in the same way. The credit bit is written as "1" or "0", not as a word.
std::vector<std::string> class_row(const ClassFields& bbs_class) {
    return {bbs_class.name,
            std::to_string(bbs_class.class_days),
            bbs_class.credit_bit ? "1" : "0",
            std::to_string(bbs_class.call_limit),
            std::to_string(bbs_class.day_limit),
            bbs_class.keys};
}

namespace {

// An iterator makes no string, so the braces choose the vector's range constructor, which copies
// each column name into a string of its own.
std::vector<std::string> header_of(std::span<const std::string_view> columns) {
    return {columns.begin(), columns.end()};
}

}  // namespace

// The header is written even when there are no accounts. The class names are gathered once before
// the walk, so each account costs a look-up in the map and not another read of the class file.
void export_accounts(Runtime& runtime, std::ostream& out) {
    write_csv_row(out, header_of(account_columns));
    const ClassNames classes = class_names_by_key(runtime);
    KeyedStore& store = runtime.store();
    store.for_each(store.account_database(), [&](const uint8_t* record) {
        AccountFields account = decode_account(record);
        // As the class record spells it, which is what an import of this file stores.
        if (auto spelt = classes.find(ascii_upper(account.class_name)); spelt != classes.end())
            account.class_name = spelt->second;
        write_csv_row(out, account_row(account));
    });
}

// Names need no look-up here, since the class record itself decides the spelling.
void export_classes(Runtime& runtime, std::ostream& out) {
    write_csv_row(out, header_of(class_columns));
    KeyedStore& store = runtime.store();
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        write_csv_row(out, class_row(decode_class(record)));
    });
}

// Copies every account into memory, so the room taken grows with the file; for_each_stored_account
// does the reading.
std::vector<AccountFields> stored_accounts(Runtime& runtime) {
    std::vector<AccountFields> accounts;
    for_each_stored_account(runtime,
                            [&](const AccountFields& account) { accounts.push_back(account); });
    return accounts;
}

std::vector<ClassFields> stored_classes(Runtime& runtime) {
    std::vector<ClassFields> classes;
    for_each_stored_class(runtime,
                          [&](const ClassFields& bbs_class) { classes.push_back(bbs_class); });
    return classes;
}

// Each record is decoded into a temporary that lives only as long as the call of visit, so visit
// must copy what it wants to keep.
void for_each_stored_account(Runtime& runtime,
                             const std::function<void(const AccountFields&)>& visit) {
    KeyedStore& store = runtime.store();
    store.for_each(store.account_database(),
                   [&](const uint8_t* record) { visit(decode_account(record)); });
}

// The same rule holds for the class handed to visit here; stored_classes keeps its copies by
// pushing them into its vector.
void for_each_stored_class(Runtime& runtime, const std::function<void(const ClassFields&)>& visit) {
    KeyedStore& store = runtime.store();
    store.for_each(store.class_database(),
                   [&](const uint8_t* record) { visit(decode_class(record)); });
}

}  // namespace zantok
