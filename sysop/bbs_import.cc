// Accounts and classes in and out of the host's keyed files as CSV.
#include "sysop/bbs_import.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"
#include "sysop/csv_table.h"
#include "sysop/seen_keys.h"

namespace zantok {

namespace {

constexpr size_t most_shown = 60;

// A text of the file as a message shows it: quoted, made safe for the terminal, long ones cut.
std::string shown(std::string_view text) {
    return quoted_text(text, most_shown);
}

// The file's name as messages show it.
std::string shown_name(const std::filesystem::path& file) {
    std::string quoted = shown(file.filename().string());
    return quoted.substr(1, quoted.size() - 2);
}

std::string joined(std::span<const std::string_view> columns) {
    std::string out;
    for (auto column : columns) {
        if (!out.empty())
            out += ',';
        out += column;
    }
    return out;
}

// Gathers the problems of one file and checks the fields of its rows.
class RowChecker {
  public:
    RowChecker(std::string source_name, std::span<const std::string_view> columns,
               SeenKeys::Kind keys)
        : source_name_(std::move(source_name)), columns_(columns), seen_keys_(keys, source_name_) {}

    const std::string& source_name() const { return source_name_; }
    std::vector<std::string>& problems() { return problems_; }
    bool clean() const { return problems_.empty(); }

    // True for a data row of the right width; the header row and bad rows are dealt with here.
    bool accept_shape(const CsvRow& row) {
        line_ = row.line;
        if (!seen_header_) {
            seen_header_ = true;
            bool matches = row.fields.size() == columns_.size();
            for (size_t i = 0; matches && i < columns_.size(); ++i)
                matches = ascii_upper(row.fields[i]) == ascii_upper(columns_[i]);
            if (!matches) {
                std::string given;
                for (const auto& field : row.fields) given += (given.empty() ? "" : ",") + field;
                problem("the header is " + shown(given) + "; expected \"" + joined(columns_) +
                        "\"");
                header_bad_ = true;
            }
            return false;
        }
        if (header_bad_)
            return false;
        if (row.fields.size() != columns_.size()) {
            problem(std::to_string(row.fields.size()) +
                    (row.fields.size() == 1 ? " field; expected " : " fields; expected ") +
                    std::to_string(columns_.size()) + " (" + joined(columns_) + ")");
            return false;
        }
        return true;
    }

    void finish_file() {
        if (!seen_header_)
            problems_.push_back(source_name_ + ": the file is empty; expected the header \"" +
                                joined(columns_) + "\"");
    }

    void problem(const std::string& why) {
        problems_.push_back(source_name_ + " line " + std::to_string(line_) + ": " + why);
    }

    // A text field; false when it breaks a rule.
    bool text(const char* what, const std::string& value, size_t most, bool required,
              bool names_a_file) {
        if (value.empty()) {
            if (required)
                problem(std::string(what) + " is empty");
            return !required;
        }
        bool ok = true;
        if (value.size() > most) {
            problem(std::string(what) + " " + shown(value) + " is " + std::to_string(value.size()) +
                    " characters; at most " + std::to_string(most));
            ok = false;
        }
        for (unsigned char c : value) {
            if (c < 0x20 || c == 0x7f) {
                problem(std::string(what) + " " + shown(value) + " holds a control character");
                ok = false;
                break;
            }
        }
        if (names_a_file && value.find_first_of("/\\") != std::string::npos) {
            problem(std::string(what) + " " + shown(value) + " holds a path separator (/ or \\)");
            ok = false;
        }
        return ok;
    }

    // A whole number within lo..hi; false when it is not.
    template <typename Number>
    bool number(const char* column, const std::string& value, int64_t lo, int64_t hi, Number& out) {
        int64_t parsed = 0;
        const char* end = value.data() + value.size();
        auto [stop, error] = std::from_chars(value.data(), end, parsed);
        if (value.empty() || stop != end || error == std::errc::invalid_argument) {
            problem(std::string(column) + " " + shown(value) + " is not a whole number");
            return false;
        }
        if (error == std::errc::result_out_of_range || parsed < lo || parsed > hi) {
            problem(std::string(column) + " " + value + " is out of range (" + std::to_string(lo) +
                    " to " + std::to_string(hi) + ")");
            return false;
        }
        out = static_cast<Number>(parsed);
        return true;
    }

    // The row's key must not have come before in the file. SeenKeys::OutOfOrder when the file
    // is read as one in key order and is not.
    bool first_time(const char* what, const std::string& key) {
        std::optional<size_t> before = seen_keys_.given_before(key, line_);
        if (!before)
            return true;
        problem(std::string(what) + " " + shown(key) + " is given twice (first on line " +
                std::to_string(*before) + ")");
        return false;
    }

  private:
    std::string source_name_;
    std::span<const std::string_view> columns_;
    std::vector<std::string> problems_;
    SeenKeys seen_keys_;
    size_t line_ = 0;
    bool seen_header_ = false;
    bool header_bad_ = false;
};

constexpr int64_t int16_lo = std::numeric_limits<int16_t>::min();
constexpr int64_t int16_hi = std::numeric_limits<int16_t>::max();
constexpr int64_t int32_lo = std::numeric_limits<int32_t>::min();
constexpr int64_t int32_hi = std::numeric_limits<int32_t>::max();

// Each field width less its terminator.
constexpr size_t most_of(FieldSpan field) {
    return field.width - 1;
}

bool parse_class(RowChecker& check, const CsvRow& row, ClassFields& out) {
    const auto& f = row.fields;
    bool ok = check.text("class name", f[0], most_of(class_layout::name), true, true);
    out.name = f[0];
    ok = check.number("class_days", f[1], int16_lo, int16_hi, out.class_days) && ok;
    if (f[2] == "0" || f[2] == "1") {
        out.credit_bit = f[2] == "1";
    } else {
        check.problem("credit_bit " + shown(f[2]) + " must be 0 or 1");
        ok = false;
    }
    ok = check.number("call_limit", f[3], -1, int16_hi, out.call_limit) && ok;
    ok = check.number("day_limit", f[4], -1, int16_hi, out.day_limit) && ok;
    ok = check.text("keys", f[5], most_of(class_layout::class_keys), false, false) && ok;
    out.keys = f[5];
    if (ok)
        ok = check.first_time("class name", out.name);
    return ok;
}

using ClassNames = std::unordered_map<std::string, std::string>;

bool parse_account(RowChecker& check, const CsvRow& row, const ClassNames& classes,
                   AccountFields& out) {
    const auto& f = row.fields;
    bool ok = check.text("user-id", f[0], most_of(account_layout::user_id), true, false);
    out.user_id = f[0];
    ok = check.text("real name", f[1], most_of(account_layout::real_name), false, false) && ok;
    out.real_name = f[1];
    bool class_ok = check.text("class", f[2], most_of(account_layout::class_name), true, true);
    out.class_name = f[2];
    if (class_ok) {
        auto stored = classes.find(ascii_upper(out.class_name));
        if (stored == classes.end()) {
            check.problem("class " + shown(out.class_name) + " is not in the class database");
            class_ok = false;
        } else {
            // Spelt as the class record is, so that the class's letter file is found by name.
            out.class_name = stored->second;
        }
    }
    ok = class_ok && ok;
    ok = check.number("days_left", f[3], 0, std::numeric_limits<uint16_t>::max(), out.days_left) &&
         ok;
    ok = check.number("credits", f[4], int32_lo, int32_hi, out.credits) && ok;
    ok = check.text("keys", f[5], most_of(account_layout::user_keys), false, false) && ok;
    out.keys = f[5];
    ok = check.number("time_today", f[6], 0, int32_hi, out.time_today) && ok;
    if (ok)
        ok = check.first_time("user-id", out.user_id);
    return ok;
}

// Hands each data row of the right width to take_row; every other problem goes to check.
void read_rows(const std::filesystem::path& file, RowChecker& check,
               const std::function<void(const CsvRow&)>& take_row) {
    try {
        read_csv_file(
            file,
            [&](CsvRow&& row) {
                if (check.accept_shape(row))
                    take_row(row);
            },
            check.source_name());
    } catch (const CsvSyntaxError& error) {
        // Malformed quoting ends the read; what was found before it is still reported.
        check.problems().push_back(error.what());
        return;
    }
    check.finish_file();
}

// The stored class names by their folded form. A BBS without a class database has no classes,
// and is not given an empty class database by asking.
ClassNames stored_class_names(Runtime& runtime) {
    ClassNames names;
    KeyedStore& store = runtime.store();
    if (!std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name))
        return names;
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        std::string name = field_text(record, class_layout::name);
        names.emplace(ascii_upper(name), name);
    });
    return names;
}

// True when the file holds this very record already: storing it again would change nothing but
// the file's bytes, and an import of an export is to change nothing at all.
bool holds_already(KeyedStore& store, DatabaseHandle database, const RecordBytes& record) {
    const FieldSpan key{0, static_cast<size_t>(store.key_length_of(database))};
    std::optional<RecordBytes> stored = store.find(database, field_text(record.data(), key));
    return stored && *stored == record;
}

// How many respelt accounts are held before they are written: enough that the walk seeks afresh
// only once per so many, few enough that they take no room to speak of.
constexpr size_t respelt_batch = 1024;

// Accounts are stored with their class spelt as its class record spells it (see parse_account),
// so a class that an import gave another spelling ("premium" for PREMIUM) takes its accounts
// along; before holds the class names as they were spelt before the import. The accounts are
// walked as the module walks them (first, then first greater than the last), since a walk of the
// store's own must not see the file change: the respelt accounts are written a batch at a time,
// which ends the walk, and the next read seeks on from the last account read. So the room taken
// is one batch, however many accounts change.
void respell_accounts(Runtime& runtime, const ClassNames& before) {
    ClassNames respelt;
    for (const auto& [key, name] : stored_class_names(runtime))
        if (auto earlier = before.find(key); earlier != before.end() && earlier->second != name)
            respelt.emplace(key, name);
    if (respelt.empty() ||
        !std::filesystem::exists(runtime.directory() / KeyedStore::account_file_name))
        return;
    KeyedStore& store = runtime.store();
    const DatabaseHandle accounts = store.account_database();
    RecordBytes record(account_layout::size);
    std::string user_id;  // the key the walk goes on from, apart from the record read into
    std::vector<RecordBytes> changed;
    changed.reserve(respelt_batch);
    auto write_changed = [&] {
        for (const RecordBytes& account : changed) store.put(accounts, account);
        changed.clear();
    };
    store.select(accounts);
    try {
        for (int16_t found = store.read(record.data(), nullptr, 0, read_first); found == 1;
             found = store.read(record.data(), user_id.c_str(), 0, read_first_greater)) {
            user_id = field_text(record.data(), account_layout::user_id);
            const std::string stored = field_text(record.data(), account_layout::class_name);
            auto name = respelt.find(ascii_upper(stored));
            if (name == respelt.end() || name->second == stored)
                continue;
            changed.push_back(record);
            put_field_text(changed.back().data(), account_layout::class_name, name->second);
            if (changed.size() == respelt_batch)
                write_changed();
        }
        write_changed();
    } catch (...) {
        store.restore();
        throw;
    }
    store.restore();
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

// Two passes: the first only checks, so that a bad file leaves the keyed file untouched, not even
// rewritten as it was; the second stores each record in one batch (and is rolled back should the
// file have changed in between and turned bad). The keyed file is opened only for the second pass,
// so that a bad file does not leave an empty class database behind. A row that holds a stored
// record as it is, byte for byte, is not written again. before_commit makes the batch's other
// changes. A pass that finds the file out of key order starts again (the second with its batch
// rolled back), keeping every key.
ImportResult store_rows(Runtime& runtime, DatabaseHandle (KeyedStore::*database_of)(),
                        const std::filesystem::path& file,
                        std::span<const std::string_view> columns, const RecordOf& record_of,
                        const std::function<void()>& before_commit = {}) {
    RecordBytes record;
    with_seen_keys([&](SeenKeys::Kind keys) {
        RowChecker first(shown_name(file), columns, keys);
        read_rows(file, first, [&](const CsvRow& row) { record_of(first, row, record); });
        if (!first.clean())
            throw ImportRejected(first.source_name(), std::move(first.problems()));
        return 0;
    });

    KeyedStore& store = runtime.store();
    DatabaseHandle database = (store.*database_of)();
    return with_seen_keys([&](SeenKeys::Kind keys) {
        KeyedStore::Transaction batch = store.transaction();
        int64_t before = store.count(database);
        ImportResult result;
        RowChecker check(shown_name(file), columns, keys);
        read_rows(file, check, [&](const CsvRow& row) {
            ++result.rows;
            if (record_of(check, row, record) && check.clean() &&
                !holds_already(store, database, record))
                store.put(database, record);
        });
        if (!check.clean())
            throw ImportRejected(check.source_name(), std::move(check.problems()));
        if (before_commit)
            before_commit();
        result.added = store.count(database) - before;
        result.replaced = result.rows - result.added;
        try {
            batch.commit();
        } catch (const HostError& error) {
            // The store rolled the whole batch back: the import is refused, not half kept.
            throw HostError(check.source_name() + ": nothing was imported; " + error.what());
        }
        return result;
    });
}

}  // namespace

ImportRejected::ImportRejected(const std::string& source_name, std::vector<std::string> problems)
    : HostError([&] {
          std::string message = source_name + ": nothing was imported; " +
                                std::to_string(problems.size()) +
                                (problems.size() == 1 ? " problem" : " problems");
          for (const auto& problem : problems) message += "\n" + problem;
          return message;
      }()),
      problems_(std::move(problems)) {}

ImportResult import_classes(Runtime& runtime, const std::filesystem::path& file) {
    const ClassNames before = stored_class_names(runtime);
    return store_rows(
        runtime, &KeyedStore::class_database, file, class_columns,
        [](RowChecker& check, const CsvRow& row, RecordBytes& record) {
            ClassFields fields;
            if (!parse_class(check, row, fields))
                return false;
            record = encode_class(fields);
            return true;
        },
        [&] { respell_accounts(runtime, before); });
}

ImportResult import_accounts(Runtime& runtime, const std::filesystem::path& file) {
    ClassNames classes = stored_class_names(runtime);
    return store_rows(runtime, &KeyedStore::account_database, file, account_columns,
                      [&](RowChecker& check, const CsvRow& row, RecordBytes& record) {
                          AccountFields fields;
                          if (!parse_account(check, row, classes, fields))
                              return false;
                          record = encode_account(fields);
                          return true;
                      });
}

std::vector<std::string> account_row(const AccountFields& account) {
    return {account.user_id,
            account.real_name,
            account.class_name,
            std::to_string(account.days_left),
            std::to_string(account.credits),
            account.keys,
            std::to_string(account.time_today)};
}

std::vector<std::string> class_row(const ClassFields& bbs_class) {
    return {bbs_class.name,
            std::to_string(bbs_class.class_days),
            bbs_class.credit_bit ? "1" : "0",
            std::to_string(bbs_class.call_limit),
            std::to_string(bbs_class.day_limit),
            bbs_class.keys};
}

namespace {

std::vector<std::string> header_of(std::span<const std::string_view> columns) {
    return {columns.begin(), columns.end()};
}

}  // namespace

void export_accounts(Runtime& runtime, std::ostream& out) {
    write_csv_row(out, header_of(account_columns));
    const ClassNames classes = stored_class_names(runtime);
    KeyedStore& store = runtime.store();
    store.for_each(store.account_database(), [&](const uint8_t* record) {
        AccountFields account = decode_account(record);
        // As the class record spells it, which is what an import of this file stores.
        if (auto spelt = classes.find(ascii_upper(account.class_name)); spelt != classes.end())
            account.class_name = spelt->second;
        write_csv_row(out, account_row(account));
    });
}

void export_classes(Runtime& runtime, std::ostream& out) {
    write_csv_row(out, header_of(class_columns));
    KeyedStore& store = runtime.store();
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        write_csv_row(out, class_row(decode_class(record)));
    });
}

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

void for_each_stored_account(Runtime& runtime,
                             const std::function<void(const AccountFields&)>& visit) {
    KeyedStore& store = runtime.store();
    store.for_each(store.account_database(),
                   [&](const uint8_t* record) { visit(decode_account(record)); });
}

void for_each_stored_class(Runtime& runtime, const std::function<void(const ClassFields&)>& visit) {
    KeyedStore& store = runtime.store();
    store.for_each(store.class_database(),
                   [&](const uint8_t* record) { visit(decode_class(record)); });
}

}  // namespace zantok
