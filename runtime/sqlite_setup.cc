// How the host sets SQLite up for its process, before any connection is opened.
#include "runtime/sqlite_setup.h"

#include <sqlite3.h>

namespace zantok {

bool set_up_sqlite_for_the_host() {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

}  // namespace zantok
