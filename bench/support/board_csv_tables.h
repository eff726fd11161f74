// The accounts and classes of a BBS as plain SQLite tables, loaded from the CSV that
// `zantok accounts export` and `zantok classes export` write: what both SQL blocks run over.
#pragma once

#include <filesystem>

#include "bench/support/sqlite_connection.h"

namespace zantok::bench {

// Creates the tables accounts(user_id, real_name, class, days, credits, keys, time_today) and
// classes(name, class_days, credit_bit, call_limit, day_limit, keys), each keyed by its name
// without regard to ASCII letter case as the host's keyed files are, and fills them in the
// connection's open transaction. A row of another shape is a std::runtime_error naming the line.
void load_board_tables(const SqliteConnection& db, const std::filesystem::path& accounts_csv,
                       const std::filesystem::path& classes_csv);

}  // namespace zantok::bench
