// Why an SQLite call on one of the BBS's files failed, said as a sysop can act on it.
#include "runtime/sqlite_failure.h"

#include <sqlite3.h>

#include <cerrno>

namespace zantok {

std::string waited_text(std::chrono::milliseconds wait) {
    const auto count = wait.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

std::string sqlite_failure(sqlite3* db, int result, const std::string& file,
                           std::chrono::milliseconds busy_timeout) {
    // Extended result codes carry the primary code in their low byte.
    switch (result & 0xff) {
        case SQLITE_BUSY:
            return file + " is locked by another process; waited " + waited_text(busy_timeout);
        case SQLITE_LOCKED:
            return file + " is locked by another connection of this process";
        case SQLITE_FULL:
            return "the disk is full while writing " + file;
        case SQLITE_IOERR:
            if (db != nullptr && sqlite3_system_errno(db) == ENOSPC)
                return "the disk is full while writing " + file;
            break;
        default:
            break;
    }
    // db's message belongs to its latest failure; it is this one's only when the codes agree.
    const bool own_message =
        db != nullptr && (sqlite3_extended_errcode(db) == result || sqlite3_errcode(db) == result);
    return file + ": " + (own_message ? sqlite3_errmsg(db) : sqlite3_errstr(result));
}

}  // namespace zantok
