// The files SQLite keeps beside a keyed file, which whatever copies, replaces or removes keyed
// files must treat along with them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zantok {

// What a file beside the keyed files is to SQLite.
enum class SqliteSideFile {
    none,              // not one of SQLite's: a keyed file itself, or any other file
    rollback_journal,  // NAME-journal: the pages a write in progress changed, to roll it back
    write_ahead_log,   // NAME-wal: writes not yet moved into NAME
    log_index,         // NAME-shm: the write-ahead log's index, rebuilt from the log
    // The main database's name, "-mj" and hexadecimal digits: the list of journals that a commit
    // across attached files writes first, so that a crash rolls back all of them or none.
    super_journal,
};

// The rollback journal, write-ahead log and log index that SQLite may keep beside the keyed file
// named database ("accounts.dat-journal", "accounts.dat-wal", "accounts.dat-shm"). A super-journal
// has a name of its own each time and is found by sqlite_side_file_kind.
std::vector<std::string> sqlite_side_file_names(std::string_view database);

// Which side file name is, by its ending, without regard to ASCII letter case.
SqliteSideFile sqlite_side_file_kind(std::string_view name);

// True for the side files that hold a write cut short, which SQLite plays back (or throws away)
// when it next opens the file; a copy of the keyed file without them holds another content.
bool holds_unfinished_write(SqliteSideFile kind);

}  // namespace zantok
