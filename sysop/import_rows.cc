// The rows of an accounts or classes CSV file checked field by field: what each field may hold,
// and how every problem of a file, or of one record edited alone, is said.
#include "sysop/import_rows.h"

#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "runtime/terminal_text.h"

namespace zantok {

namespace {

// The limit shown_text passes to quoted_text, so that a very long field cannot swell a message.
constexpr size_t most_shown = 60;

std::string joined(std::span<const std::string_view> columns) {
    std::string out;
    for (auto column : columns) {
        if (!out.empty())
            out += ',';
        out += column;
    }
    return out;
}

std::string not_in_class_database(const std::string& name) {
    return "class " + shown_text(name) + " is not in the class database";
}

// As many classes as the hint of a file whose every row names an unknown class names.
constexpr size_t most_unknown_classes_named = 5;

// The problems of one record edited alone, each a "why" alone.
class RecordChecks : public FieldChecks {
  public:
    // Here a problem is kept bare: a record edited alone has no file or line to name in front of
    // it.
    void problem(const std::string& why) override { problems.push_back(why); }
    // The flag is set besides the problem, so that the caller can tell an unknown class from other
    // faults without reading the text.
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

}  // namespace

std::string shown_text(std::string_view text) {
    return quoted_text(text, most_shown);
}

// Returns whether the value may be stored. The checks after the empty one do not stop each other,
// so one value can report up to three problems: too long, a control character and a path
// separator. The length is counted in bytes.
bool FieldChecks::text(const char* what, const std::string& value, size_t most, bool required,
                       bool names_a_file) {
    if (value.empty()) {
        if (required)
            problem(std::string(what) + " is empty");
        return !required;
    }
    bool ok = true;
    if (value.size() > most) {
        problem(std::string(what) + " " + shown_text(value) + " is " +
                std::to_string(value.size()) + " characters; at most " + std::to_string(most));
        ok = false;
    }
    // Taken as unsigned char because bytes from 0x80 up would be negative where char is signed,
    // and then pass for control characters. The loop stops at the first one found, so a value
    // reports this once.
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) {
            problem(std::string(what) + " " + shown_text(value) + " holds a control character");
            ok = false;
            break;
        }
    }
    if (names_a_file && value.find_first_of("/\\") != std::string::npos) {
        problem(std::string(what) + " " + shown_text(value) + " holds a path separator (/ or \\)");
        ok = false;
    }
    return ok;
}

// True only for a data row with the right number of fields, which the parse functions rely on as
// they index fields unchecked. Rows must come in file order: the first is taken as the header, and
// line_ is set here for first_time to use.
bool RowChecker::accept_shape(const CsvRow& row) {
    line_ = row.line;
    if (!seen_header_) {
        seen_header_ = true;
        bool matches = row.fields.size() == columns_.size();
        // A header of the wrong length starts with matches false, so the loop never indexes past
        // either list. Letter case is ignored.
        for (size_t i = 0; matches && i < columns_.size(); ++i)
            matches = ascii_upper(row.fields[i]) == ascii_upper(columns_[i]);
        if (!matches) {
            std::string given;
            for (const auto& field : row.fields) given += (given.empty() ? "" : ",") + field;
            problem("the header is " + shown_text(given) + "; expected \"" + joined(columns_) +
                    "\"");
            // From here on every row is dropped silently, so a wrong header gives one problem and
            // not one more for each row below it.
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
    // Rows of the wrong shape are not counted, so they do not keep rejected() from finding that
    // every checked row names an unknown class.
    ++data_rows_;
    return true;
}

void RowChecker::unknown_class(const std::string& name) {
    // The index is noted before problem() adds the text, while size() is still the place it will
    // take. Once most_kept texts are held, no index is noted.
    if (problems_.size() < ImportRejected::most_kept)
        unknown_class_problems_.push_back(problems_.size());
    problem(not_in_class_database(name));
    ++unknown_class_rows_;
    // Folded, so Gold and GOLD are tallied as one class, shown in the spelling met first.
    const std::string key = ascii_upper(name);
    if (auto named = unknown_class_index_.find(key); named != unknown_class_index_.end())
        ++unknown_classes_[named->second].second;
    else if (unknown_classes_.size() < ImportRejected::most_kept) {
        unknown_class_index_.emplace(key, unknown_classes_.size());
        unknown_classes_.emplace_back(name, 1);
    }
}

bool RowChecker::first_time(const char* what, const std::string& key) {
    std::optional<size_t> before = seen_keys_.given_before(key, line_);
    if (!before)
        return true;
    problem(std::string(what) + " " + shown_text(key) + " is given twice (first on line " +
            std::to_string(*before) + ")");
    return false;
}

// Called once, at the end, since it moves the problems out. When no class could have matched, one
// hint replaces all the unknown-class problems. With three rows, all of unknown classes, and one
// other problem, count_ goes from 4 to 1 and, with the hint, to 2.
ImportRejected RowChecker::rejected(const std::filesystem::path& directory) {
    const bool classless = class_count_ == 0 && unknown_class_rows_ > 0;
    // A single row with an unknown class keeps its own problem, unless the board has no classes at
    // all.
    const bool every_row = data_rows_ > 1 && unknown_class_rows_ == data_rows_;
    if (classless || every_row) {
        std::vector<std::string> kept;
        size_t next = 0;
        // The noted indices ascend, so one cursor beside the loop is enough to skip them.
        for (size_t i = 0; i < problems_.size(); ++i) {
            if (next < unknown_class_problems_.size() && unknown_class_problems_[next] == i) {
                ++next;
                continue;
            }
            kept.push_back(std::move(problems_[i]));
        }
        problems_ = std::move(kept);
        // Takes off all such rows, including those past most_kept that left no index.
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
        // The hint may push a full list one over the limit; the last text goes, but count_ still
        // includes it.
        if (problems_.size() > ImportRejected::most_kept)
            problems_.pop_back();
    }
    return ImportRejected(source_name_, std::move(problems_), count_);
}

std::string RowChecker::unknown_classes_named() const {
    std::string out;
    // With seven classes tallied, five are named with their rows, followed by "and 2 more".
    for (size_t i = 0; i < unknown_classes_.size() && i < most_unknown_classes_named; ++i) {
        const auto& [name, rows] = unknown_classes_[i];
        out += (i > 0 ? ", " : "") + shown_text(name) + " on " + std::to_string(rows) +
               (rows == 1 ? " row" : " rows");
    }
    if (unknown_classes_.size() > most_unknown_classes_named)
        out += " and " + std::to_string(unknown_classes_.size() - most_unknown_classes_named) +
               " more";
    return out;
}

std::string RowChecker::header_text() const {
    return joined(columns_);
}

// Needs six fields. Each check stands left of "&& ok" so that it runs even after a failure and all
// problems are told at once. The output is filled in either way and is fit for use only when true
// is returned.
bool parse_class(FieldChecks& check, const std::vector<std::string>& f, ClassFields& out) {
    bool ok = check.text("class name", f[0], most_of(class_layout::name), true, true);
    out.name = f[0];
    ok = check.number("class_days", f[1], int16_lo, int16_hi, out.class_days) && ok;
    // Compared as text, so "01" or "true" is refused too.
    if (f[2] == "0" || f[2] == "1") {
        out.credit_bit = f[2] == "1";
    } else {
        check.problem("credit_bit " + shown_text(f[2]) + " must be 0 or 1");
        ok = false;
    }
    ok = check.number("call_limit", f[3], -1, int16_hi, out.call_limit) && ok;
    ok = check.number("day_limit", f[4], -1, int16_hi, out.day_limit) && ok;
    ok = check.text("keys", f[5], most_of(class_layout::class_keys), false, false) && ok;
    out.keys = f[5];
    return ok;
}

// Needs seven fields, and reports every problem as parse_class does. The keys of classes must be
// folded with ascii_upper, as class_names_by_key makes them.
bool parse_account(FieldChecks& check, const std::vector<std::string>& f, const ClassNames& classes,
                   AccountFields& out) {
    bool ok = check.text("user-id", f[0], most_of(account_layout::user_id), true, false);
    out.user_id = f[0];
    ok = check.text("real name", f[1], most_of(account_layout::real_name), false, false) && ok;
    out.real_name = f[1];
    // Kept apart from ok, so that a bad user-id does not prevent the class lookup, while a
    // malformed class name is not reported as unknown as well.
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

ClassNames class_names_by_key(Runtime& runtime) {
    ClassNames names;
    KeyedStore& store = runtime.store();
    // No class file means no names; returning here keeps a mere check from creating the database.
    if (!std::filesystem::exists(runtime.directory() / KeyedStore::class_file_name))
        return names;
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        std::string name = field_text(record, class_layout::name);
        names.emplace(ascii_upper(name), name);
    });
    return names;
}

ImportRejected::ImportRejected(const std::string& source_name, std::vector<std::string> problems,
                               int64_t count)
    : HostError([&] {
          // A negative count stands for the number of texts given. A larger count tells of
          // problems not listed: 12 with 10 texts says "12 problems" and lists 10. The base is
          // initialised first, so the message is built before the texts are moved into problems_.
          const int64_t total = count < 0 ? static_cast<int64_t>(problems.size()) : count;
          std::string message = source_name + ": nothing was imported; " + std::to_string(total) +
                                (total == 1 ? " problem" : " problems");
          for (const auto& problem : problems) message += "\n" + problem;
          return message;
      }()),
      problems_(std::move(problems)),
      count_(count < 0 ? static_cast<int64_t>(problems_.size()) : count) {}

CheckedAccount check_account_row(Runtime& runtime, const std::vector<std::string>& row) {
    CheckedAccount checked;
    RecordChecks check;
    // The class names are read from the board at each call, so a class added since the last one is
    // found.
    parse_account(check, row, class_names_by_key(runtime), checked.account);
    checked.problems = std::move(check.problems);
    checked.class_unknown = check.class_unknown;
    return checked;
}

// Needs no Runtime, as a class row refers to nothing else on the board.
CheckedClass check_class_row(const std::vector<std::string>& row) {
    CheckedClass checked;
    RecordChecks check;
    parse_class(check, row, checked.bbs_class);
    checked.problems = std::move(check.problems);
    return checked;
}

}  // namespace zantok
