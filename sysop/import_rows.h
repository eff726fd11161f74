// The rows of an accounts or classes CSV file checked field by field: what each field may hold,
// and how every problem of a file, or of one record edited alone, is said.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/records.h"
#include "sysop/csv_table.h"
#include "sysop/seen_keys.h"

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

// --- For the importer -----------------------------------------------------------------------

// A text of the file as a problem shows it: quoted, made safe for the terminal, long ones cut.
std::string shown_text(std::string_view text);

// The stored class names by their folded form (ascii_upper), each spelt as its record spells
// it. A BBS without a class database has no classes, and is not given an empty class database
// by asking.
using ClassNames = std::unordered_map<std::string, std::string>;
ClassNames class_names_by_key(Runtime& runtime);

// Checks the fields of one record and gathers its problems. How a problem is said, and where,
// is the caller's: a row of a file prefixes its line, a record edited alone says only why.
class FieldChecks {
  public:
    virtual ~FieldChecks() = default;

    virtual void problem(const std::string& why) = 0;
    // The account's class is not in the class database.
    virtual void unknown_class(const std::string& name) = 0;

    // A text field of at most `most` bytes, without control characters, and without a path
    // separator when it names a file; false when it breaks a rule. An empty one breaks a rule
    // only when it is required.
    bool text(const char* what, const std::string& value, size_t most, bool required,
              bool names_a_file);

    // A whole number within lo..hi; false when it is not.
    template <typename Number>
    bool number(const char* column, const std::string& value, int64_t lo, int64_t hi, Number& out) {
        int64_t parsed = 0;
        const char* end = value.data() + value.size();
        auto [stop, error] = std::from_chars(value.data(), end, parsed);
        if (value.empty() || stop != end || error == std::errc::invalid_argument) {
            problem(std::string(column) + " " + shown_text(value) + " is not a whole number");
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

// The fields of a class row (of class_columns' width); false when one is bad.
bool parse_class(FieldChecks& check, const std::vector<std::string>& f, ClassFields& out);
// The fields of an account row (of account_columns' width), its class looked up in classes and
// spelt as its record spells it; false when one is bad.
bool parse_account(FieldChecks& check, const std::vector<std::string>& f, const ClassNames& classes,
                   AccountFields& out);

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
    bool accept_shape(const CsvRow& row);

    void finish_file() {
        if (!seen_header_)
            file_problem("the file is empty; expected the header \"" + header_text() + "\"");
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
    void unknown_class(const std::string& name) override;

    // The row's key must not have come before in the file. SeenKeys::OutOfOrder when the file
    // is read as one in key order and is not.
    bool first_time(const char* what, const std::string& key);

    // The refusal of the file. When the board has no class at all, or every row of the file
    // (more than one) names a class it does not have, the classes were not imported first: one
    // problem of the whole file says so, in place of a line per row.
    ImportRejected rejected(const std::filesystem::path& directory);

  private:
    void keep(std::string problem) {
        if (problems_.size() < ImportRejected::most_kept)
            problems_.push_back(std::move(problem));
        ++count_;
    }
    // The columns as the header row names them, parted by commas.
    std::string header_text() const;
    // "GOLD on 250 rows, SILVER on 1 row", in the order the file first names them.
    std::string unknown_classes_named() const;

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

}  // namespace zantok
