// The whole night as one block of SQL over a plain copy of the BBS: the same decisions as the
// module's (the exemption key, a class without a record read as an all-zero one), each letter
// composed from the same letter files and texts of ZANTOK.MCV, stored under the host's mail
// schema, the ledger entries, and the delivery log's lines written to a ZANTOK.LOG. The yardstick
// that does what the night does, checked against it by night_comparison.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zantok::bench {

// Makes database (which must not exist) the copy the block runs over: the tables accounts and
// classes from the CSV exports (board_csv_tables.h), the night's settings and texts and the letter
// files of bbs (night_texts.h) with the night's date and time ("YYYY-MM-DD", "HH:MM:SS"), an
// empty ledger, and an empty letters table as mail.dat has it. A board that holds letters or
// ledger entries already is refused: the copy starts where a board laid out by zantok init does.
// A std::runtime_error names the file and why.
void load_whole_night_copy(const std::filesystem::path& bbs,
                           const std::filesystem::path& accounts_csv,
                           const std::filesystem::path& classes_csv, const std::string& date,
                           const std::string& time, const std::filesystem::path& database);

struct WholeSqlNight {
    double wall_seconds = 0;  // opening the database, the block and the log, closing them
    int64_t letters_added = 0;
    int64_t ledger_entries = 0;  // after the block
};

// Runs the block once on database, in a connection of its own, as one transaction, appending a
// line for each letter to delivery_log (made when missing) before the transaction commits.
WholeSqlNight run_whole_night_block(const std::filesystem::path& database,
                                    const std::filesystem::path& delivery_log);

}  // namespace zantok::bench
