// The plain reconcile: the night's decisions as one block of SQL over a plain copy of the BBS's
// data, lighter than the night (a fixed body for every letter, no delivery log, the exemption key
// not asked, accounts whose class has no record left out by an inner join, the thresholds of the
// demo board written in): the lightest yardstick the nightly run is measured against.
#pragma once

#include <cstdint>
#include <filesystem>

namespace zantok::bench {

// Makes database (which must not exist) a plain SQLite copy of a BBS, from the CSV that
// `zantok accounts export` and `zantok classes export` write: the tables accounts, classes,
// an empty ledger and an empty letters. A std::runtime_error names the file and why.
void load_plain_copy(const std::filesystem::path& accounts_csv,
                     const std::filesystem::path& classes_csv,
                     const std::filesystem::path& database);

struct SqlNight {
    double wall_seconds = 0;  // opening the database, the block, closing it
    int64_t letters_added = 0;
    int64_t ledger_entries = 0;  // after the block
};

// Runs the block once on database, in a connection of its own, as one transaction.
SqlNight run_sql_block(const std::filesystem::path& database);

}  // namespace zantok::bench
