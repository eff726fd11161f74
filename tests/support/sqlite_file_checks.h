// Test helpers: an SQLite file of the BBS looked at, or changed, on a connection of its own; and
// the memory a connection's page caches hold.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace zantok::testing {

// True when PRAGMA integrity_check of the file says "ok".
bool integrity_ok(const std::filesystem::path& file);

// Runs sql on the file; false when it fails.
bool run_sql_elsewhere(const std::filesystem::path& file, const std::string& sql);

// The file's page size as SQLite reports it; -1 when it cannot be read.
int page_size_of(const std::filesystem::path& file);

// The bytes SQLite's page caches of every file on db hold now; -1 when SQLite cannot tell.
int cache_bytes_in_use(sqlite3* db);

}  // namespace zantok::testing
