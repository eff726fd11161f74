// Test helper: the schema name a keyed store's connection has a file of the BBS attached under.
#include "tests/support/attached_schema.h"

#include <sqlite3.h>

namespace zantok::testing {

std::string schema_of(KeyedStore& store, const std::filesystem::path& file) {
    std::string schema;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(store.connection(), "PRAGMA database_list", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        if (std::filesystem::path(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))) ==
            std::filesystem::absolute(file))
            schema = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    sqlite3_finalize(stmt);
    return schema;
}

}  // namespace zantok::testing
