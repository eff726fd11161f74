// The pieces a table of injected faults is built from.
#include "tests/support/fault_table.h"

#include <sqlite3.h>

namespace zantok::testing {

namespace fs = std::filesystem;

// Supports fault tables by thinning a recorded run's call points, cloning a directory for each
// case and checking the databases afterwards. The step must be at least 1; the last point is added
// only when the stride missed it: 8 points with step 3 give 0, 3, 6 and 7, while 7 points give 0,
// 3 and 6.
std::vector<CallPoint> every_nth_call(const std::vector<CallPoint>& calls, FileCall call,
                                      size_t step) {
    std::vector<CallPoint> all;
    for (const CallPoint& point : calls)
        if (point.call == call)
            all.push_back(point);
    std::vector<CallPoint> chosen;
    for (size_t i = 0; i < all.size(); i += step) chosen.push_back(all[i]);
    if (!all.empty() && (all.size() - 1) % step != 0)
        chosen.push_back(all.back());
    return chosen;
}

// Files that exist only in the target stay there.
void copy_directory(const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

std::vector<std::string> damaged_files(const fs::path& directory) {
    std::vector<std::string> damaged;
    for (const char* name :
         {"accounts.dat", "bbsclas.dat", "zantok.dat", "mail.dat", "nights.dat", "passwords.dat"}) {
        const fs::path file = directory / name;
        if (!fs::exists(file))
            continue;
        sqlite3* db = nullptr;
        std::string verdict;
        // Without the create flag, opening cannot make a new database.
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            // A sound database answers with the single row "ok"; otherwise the first row is kept
            // as the description.
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            else
                verdict = sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
        } else {
            verdict = "cannot be opened";
        }
        // SQLite usually hands back a handle even when opening fails, so it is closed on both
        // paths.
        sqlite3_close_v2(db);
        if (verdict != "ok")
            damaged.push_back(std::string(name) + ": " + verdict);
    }
    return damaged;
}

}  // namespace zantok::testing
