// The page cache of the verbs that walk whole keyed files: small, whatever the size of the files.
#include "cli/page_cache.h"

#include <sqlite3.h>

#include <string>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"

namespace zantok::cli {

namespace {

[[noreturn]] void refused(sqlite3* db) {
    throw HostError(std::string("cannot set the page cache of the keyed files: ") +
                    sqlite3_errmsg(db));
}

}  // namespace

void keep_page_cache_small(Runtime& runtime) {
    sqlite3* db = runtime.store().connection();
    std::vector<std::string> schemas;
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_database_list", -1, &list, nullptr) !=
        SQLITE_OK)
        refused(db);
    int rc;
    while ((rc = sqlite3_step(list)) == SQLITE_ROW)
        schemas.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    if (rc != SQLITE_DONE)
        refused(db);
    for (const std::string& schema : schemas) {
        // Schema names are the store's own ("main", "k1", ...), never a stored text.
        const std::string pragma =
            "PRAGMA \"" + schema + "\".cache_size = -" + std::to_string(walk_cache_kib);
        if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            refused(db);
    }
}

}  // namespace zantok::cli
