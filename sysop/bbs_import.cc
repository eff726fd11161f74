// Accounts and classes in and out of the host's keyed files as CSV.
#include "sysop/bbs_import.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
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
#include "sysop/record_removal.h"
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

// Checks the fields of one record and gathers its problems. How a problem is said, and where,
// is the caller's: a row of a file prefixes its line, a record edited alone says only why.
class FieldChecks {
  public:
    virtual ~FieldChecks() = default;

    virtual void problem(const std::string& why) = 0;
    // The account's class is not in the class database.
    virtual void unknown_class(const std::string& name) = 0;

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
};

std::string not_in_class_database(const std::string& name) {
    return "class " + shown(name) + " is not in the class database";
}

// As many classes as the hint of a file whose every row names an unknown class names.
constexpr size_t most_unknown_classes_named = 5;

// Gathers the problems of one file and checks the fields of its rows. Only the first
// ImportRejected::most_kept problems are kept; the rest are counted.
class RowChecker : public FieldChecks {
  public:
    // class_count: how many classes the class database holds, for the hint that a board without
    // any needs them imported first.
    RowChecker(std::string source_name, std::span<const std::string_view> columns,
               SeenKeys::Kind keys, size_t class_count = 0)
        : source_name_(std::move(source_name)),
          columns_(columns),
          seen_keys_(keys, source_name_),
          class_count_(class_count) {}

    const std::string& source_name() const { return source_name_; }
    bool clean() const { return count_ == 0; }
    SeenKeys& seen_keys() { return seen_keys_; }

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
        ++data_rows_;
        return true;
    }

    void finish_file() {
        if (!seen_header_)
            file_problem("the file is empty; expected the header \"" + joined(columns_) + "\"");
    }

    // A malformed file: the reader's message names the file and the line already.
    void syntax_problem(const std::string& message) { keep(message); }

    void problem(const std::string& why) override {
        keep(source_name_ + " line " + std::to_string(line_) + ": " + why);
    }

    // A problem of the whole file.
    void file_problem(const std::string& why) { keep(source_name_ + ": " + why); }

    // Said on its row, unless the rows naming unknown classes turn out to be one mistake of the
    // whole file (see rejected()).
    void unknown_class(const std::string& name) override {
        if (problems_.size() < ImportRejected::most_kept)
            unknown_class_problems_.push_back(problems_.size());
        problem(not_in_class_database(name));
        ++unknown_class_rows_;
        const std::string key = ascii_upper(name);
        if (auto named = unknown_class_index_.find(key); named != unknown_class_index_.end())
            ++unknown_classes_[named->second].second;
        else if (unknown_classes_.size() < ImportRejected::most_kept) {
            unknown_class_index_.emplace(key, unknown_classes_.size());
            unknown_classes_.emplace_back(name, 1);
        }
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

    // The refusal of the file. When the board has no class at all, or every row of the file
    // (more than one) names a class it does not have, the classes were not imported first: one
    // problem of the whole file says so, in place of a line per row.
    ImportRejected rejected(const std::filesystem::path& directory) {
        const bool classless = class_count_ == 0 && unknown_class_rows_ > 0;
        const bool every_row = data_rows_ > 1 && unknown_class_rows_ == data_rows_;
        if (classless || every_row) {
            std::vector<std::string> kept;
            size_t next = 0;
            for (size_t i = 0; i < problems_.size(); ++i) {
                if (next < unknown_class_problems_.size() && unknown_class_problems_[next] == i) {
                    ++next;
                    continue;
                }
                kept.push_back(std::move(problems_[i]));
            }
            problems_ = std::move(kept);
            count_ -= unknown_class_rows_;
            const std::string hint = "import the classes first (zantok classes import FILE --dir " +
                                     terminal_text(directory.string()) + ")";
            problems_.insert(problems_.begin(),
                             source_name_ + ": " +
                                 (classless ? "the board has no classes yet: "
                                            : "no row's class is in the class database (" +
                                                  unknown_classes_named() + "): ") +
                                 hint);
            ++count_;
            if (problems_.size() > ImportRejected::most_kept)
                problems_.pop_back();
        }
        return ImportRejected(source_name_, std::move(problems_), count_);
    }

  private:
    void keep(std::string problem) {
        if (problems_.size() < ImportRejected::most_kept)
            problems_.push_back(std::move(problem));
        ++count_;
    }

    // "GOLD on 250 rows, SILVER on 1 row", in the order the file first names them.
    std::string unknown_classes_named() const {
        std::string out;
        for (size_t i = 0; i < unknown_classes_.size() && i < most_unknown_classes_named; ++i) {
            const auto& [name, rows] = unknown_classes_[i];
            out += (i > 0 ? ", " : "") + shown(name) + " on " + std::to_string(rows) +
                   (rows == 1 ? " row" : " rows");
        }
        if (unknown_classes_.size() > most_unknown_classes_named)
            out += " and " + std::to_string(unknown_classes_.size() - most_unknown_classes_named) +
                   " more";
        return out;
    }

    std::string source_name_;
    std::span<const std::string_view> columns_;
    std::vector<std::string> problems_;
    int64_t count_ = 0;
    SeenKeys seen_keys_;
    size_t class_count_;
    int64_t data_rows_ = 0;
    int64_t unknown_class_rows_ = 0;
    std::vector<size_t> unknown_class_problems_;  // where their problems are kept, in order
    // The unknown classes in the order the file first names them, with the rows naming each.
    std::vector<std::pair<std::string, int64_t>> unknown_classes_;
    std::unordered_map<std::string, size_t> unknown_class_index_;  // by folded name
    size_t line_ = 0;
    bool seen_header_ = false;
    bool header_bad_ = false;
};

// The problems of one record edited alone, each a "why" alone.
class RecordChecks : public FieldChecks {
  public:
    void problem(const std::string& why) override { problems.push_back(why); }
    void unknown_class(const std::string& name) override {
        class_unknown = true;
        problem(not_in_class_database(name));
    }

    std::vector<std::string> problems;
    bool class_unknown = false;
};

constexpr int64_t int16_lo = std::numeric_limits<int16_t>::min();
constexpr int64_t int16_hi = std::numeric_limits<int16_t>::max();
constexpr int64_t int32_lo = std::numeric_limits<int32_t>::min();
constexpr int64_t int32_hi = std::numeric_limits<int32_t>::max();

// Each field width less its terminator.
constexpr size_t most_of(FieldSpan field) {
    return field.width - 1;
}

// The fields of a class row (of class_columns' width); false when one is bad.
bool parse_class(FieldChecks& check, const std::vector<std::string>& f, ClassFields& out) {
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
    return ok;
}

using ClassNames = std::unordered_map<std::string, std::string>;

// The fields of an account row (of account_columns' width); false when one is bad.
bool parse_account(FieldChecks& check, const std::vector<std::string>& f, const ClassNames& classes,
                   AccountFields& out) {
    bool ok = check.text("user-id", f[0], most_of(account_layout::user_id), true, false);
    out.user_id = f[0];
    ok = check.text("real name", f[1], most_of(account_layout::real_name), false, false) && ok;
    out.real_name = f[1];
    bool class_ok = check.text("class", f[2], most_of(account_layout::class_name), true, true);
    out.class_name = f[2];
    if (class_ok) {
        auto stored = classes.find(ascii_upper(out.class_name));
        if (stored == classes.end()) {
            check.unknown_class(out.class_name);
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
    return ok;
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

// The stored class names by their folded form. A BBS without a class database has no classes,
// and is not given an empty class database by asking.
ClassNames class_names_by_key(Runtime& runtime) {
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

// The keys of the stored records of database that the file did not give (given holds every key
// of the file, Kind::every_key), handed to remove a batch at a time.
void remove_absent(KeyedStore& store, DatabaseHandle database, SeenKeys& given,
                   const std::function<void(const std::vector<std::string>& keys)>& remove) {
    const FieldSpan key{0, static_cast<size_t>(store.key_length_of(database))};
    std::vector<std::string> absent;
    walk_in_batches(
        store, database,
        [&](const RecordBytes& record) {
            std::string stored = field_text(record.data(), key);
            // Noting a stored key among the file's changes nothing: the file has been read.
            if (given.given_before(stored, 0))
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

// Two passes: the first only checks, so that a bad file leaves the keyed file untouched, not even
// rewritten as it was; the second stores each record in one batch (and is rolled back should the
// file have changed in between and turned bad). The keyed file is opened only for the second pass,
// so that a bad file does not leave an empty class database behind. A row that holds a stored
// record as it is, byte for byte, is not written again. A pass that finds the file out of key
// order starts again (the second with its batch rolled back), keeping every key; the second pass
// of a replacing import keeps every key from the start, to tell the stored records the file does
// not hold.
ImportResult store_rows(Runtime& runtime, const ImportSource& source, ImportMode mode,
                        const RowsOf& rows) {
    RecordBytes record;
    auto checked = [&](RowChecker& check, const CsvRow& row) {
        return rows.record_of(check, row, record) &&
               check.first_time(rows.key_name, field_text(record.data(), {0, record.size()}));
    };
    with_seen_keys([&](SeenKeys::Kind keys) {
        RowChecker first(source.name(), rows.columns, keys, rows.class_count);
        read_rows(source, first, [&](const CsvRow& row) { checked(first, row); });
        if (!first.clean())
            throw first.rejected(runtime.directory());
        return 0;
    });

    KeyedStore& store = runtime.store();
    DatabaseHandle database = (store.*rows.database_of)();
    auto store_pass = [&](SeenKeys::Kind keys) {
        KeyedStore::Transaction batch = store.transaction();
        int64_t before = store.count(database);
        ImportResult result;
        RowChecker check(source.name(), rows.columns, keys, rows.class_count);
        read_rows(source, check, [&](const CsvRow& row) {
            ++result.rows;
            if (!checked(check, row) || !check.clean())
                return;
            if (holds_already(store, database, record))
                ++result.unchanged;
            else
                store.put(database, record);
        });
        if (check.clean() && mode == ImportMode::replace) {
            const int64_t stored = store.count(database);
            remove_absent(store, database, check.seen_keys(),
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
    try {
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
                "class " + shown(name) + " would be removed, but " + std::to_string(accounts) +
                (accounts == 1 ? " account is in it (move it" : " accounts are in it (move them") +
                " to another class first, or keep the class in the file)");
    }
    if (!check.clean())
        return;
    for (const std::string& name : names) remove_keyed_record(store, store.class_database(), name);
}

}  // namespace

ImportRejected::ImportRejected(const std::string& source_name, std::vector<std::string> problems,
                               int64_t count)
    : HostError([&] {
          const int64_t total = count < 0 ? static_cast<int64_t>(problems.size()) : count;
          std::string message = source_name + ": nothing was imported; " + std::to_string(total) +
                                (total == 1 ? " problem" : " problems");
          for (const auto& problem : problems) message += "\n" + problem;
          return message;
      }()),
      problems_(std::move(problems)),
      count_(count < 0 ? static_cast<int64_t>(problems_.size()) : count) {}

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

CheckedAccount check_account_row(Runtime& runtime, const std::vector<std::string>& row) {
    CheckedAccount checked;
    RecordChecks check;
    parse_account(check, row, class_names_by_key(runtime), checked.account);
    checked.problems = std::move(check.problems);
    checked.class_unknown = check.class_unknown;
    return checked;
}

CheckedClass check_class_row(const std::vector<std::string>& row) {
    CheckedClass checked;
    RecordChecks check;
    parse_class(check, row, checked.bbs_class);
    checked.problems = std::move(check.problems);
    return checked;
}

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
