// The accounts and classes tables of both SQL blocks, loaded from a board's CSV exports.
#include "bench/support/board_csv_tables.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "sysop/csv_table.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

// Creates two SQLite tables and fills each from a CSV file, row by row, through one prepared
// insert. The schema has to come first, because the inserts are prepared against its tables. Table
// columns, expected header and number flags correspond by position, not by name: the CSV's
// days_left lands in the column days. A row that does not fit throws, and the rows inserted before
// it are left to the caller's transaction.
constexpr const char* board_schema = R"(
CREATE TABLE accounts(user_id TEXT PRIMARY KEY COLLATE NOCASE, real_name, class, days INT,
                      credits INT, keys, time_today);
CREATE TABLE classes(name TEXT PRIMARY KEY COLLATE NOCASE, class_days INT, credit_bit INT,
                     call_limit, day_limit, keys);
)";

const std::vector<std::string> account_columns = {"user_id", "real_name", "class",     "days_left",
                                                  "credits", "keys",      "time_today"};
const std::vector<std::string> class_columns = {"name",       "class_days", "credit_bit",
                                                "call_limit", "day_limit",  "keys"};

// Which CSV columns are numbers, bound as integers as an export's reader would store them.
using NumberColumns = std::vector<bool>;

// Inserts every row of csv after its header, which must be columns, into table.
void load_table(const SqliteConnection& db, const fs::path& csv, const std::string& table,
                const std::vector<std::string>& columns, const NumberColumns& numbers) {
    // For the six class columns this makes INSERT INTO classes VALUES (?,?,?,?,?,?). With no
    // column names given, values follow the table's own column order.
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t i = 0; i < columns.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    const Statement insert = db.prepare(sql, "cannot prepare the insert into " + table);
    bool header_seen = false;
    read_csv_file(csv, [&](CsvRow&& row) {
        // Names, count and order must all match, since later rows are bound by position alone and
        // a reordered file would fill the wrong columns.
        if (!header_seen) {
            if (row.fields != columns)
                throw std::runtime_error(csv.string() + " line 1: not the header of " + table +
                                         " as an export writes it");
            header_seen = true;
            return;
        }
        // Checked before binding, because the loop below indexes the fields by column and would
        // run past the end of a shorter row.
        if (row.fields.size() != columns.size())
            throw std::runtime_error(csv.string() + " line " + std::to_string(row.line) + ": " +
                                     std::to_string(row.fields.size()) + " fields, expected " +
                                     std::to_string(columns.size()));
        for (size_t i = 0; i < columns.size(); ++i) {
            // SQLite numbers its parameters from 1.
            const int column = static_cast<int>(i) + 1;
            const std::string& field = row.fields[i];
            // The integer binding matters for columns declared without a type, such as call_limit,
            // where SQLite would keep text as text. SQLITE_TRANSIENT makes it copy the text, so
            // the row need not outlive the binding.
            if (numbers[i])
                sqlite3_bind_int64(insert.get(), column, std::stoll(field));
            else
                sqlite3_bind_text(insert.get(), column, field.data(),
                                  static_cast<int>(field.size()), SQLITE_TRANSIENT);
        }
        db.step(insert.get(), csv.string() + " line " + std::to_string(row.line));
        // A stepped statement must be reset before it can be bound again for the next row.
        sqlite3_reset(insert.get());
    });
}

}  // namespace

void load_board_tables(const SqliteConnection& db, const fs::path& accounts_csv,
                       const fs::path& classes_csv) {
    db.execute(board_schema, "cannot create the tables accounts and classes");
    load_table(db, classes_csv, "classes", class_columns, {false, true, true, true, true, false});
    load_table(db, accounts_csv, "accounts", account_columns,
               {false, false, false, true, true, false, true});
}

}  // namespace zantok::bench
