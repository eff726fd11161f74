// Why an SQLite call on one of the BBS's files failed, said as a sysop can act on it.
#pragma once

#include <chrono>
#include <string>

struct sqlite3;

namespace zantok {

// The reason for result, the code an SQLite call on db returned while working on file (a name
// such as "mail.dat", or several: "zantok.dat and mail.dat"):
//   SQLITE_BUSY    "mail.dat is locked by another process; waited 5 s"
//   SQLITE_LOCKED  "mail.dat is locked by another connection of this process"
//   SQLITE_FULL, or an I/O error the system reported as ENOSPC,
//                  "the disk is full while writing mail.dat"
//   anything else  "mail.dat: " and SQLite's own message for it.
// busy_timeout is how long the connection waits for a lock before it answers SQLITE_BUSY. Call
// it before anything else runs on db, which would replace db's message.
std::string sqlite_failure(sqlite3* db, int result, const std::string& file,
                           std::chrono::milliseconds busy_timeout);

// A wait as the messages give it: "5 s" for whole seconds, "250 ms" otherwise.
std::string waited_text(std::chrono::milliseconds wait);

}  // namespace zantok
