// Why an SQLite call on one of the BBS's files failed, said as a sysop can act on it.
#pragma once

#include <chrono>
#include <string>

struct sqlite3;

namespace zantok {

// A connection's wait for the locks of other processes, in place of sqlite3_busy_timeout: it
// waits up to timeout for each lock, as that does, and records whether its latest wait ran out.
// SQLite asks it only when waiting can help: a transaction that reads a file and then wants to
// write it while another process is writing it is refused at once (each would wait for the
// other), and so is one whose snapshot another process has written past.
class BusyWait {
  public:
    explicit BusyWait(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    BusyWait(const BusyWait&) = delete;
    BusyWait& operator=(const BusyWait&) = delete;

    // Makes this db's busy handler; it must outlive db, or another handler replace it first.
    void install(sqlite3* db);
    std::chrono::milliseconds timeout() const { return timeout_; }
    // Whether a wait ran out and SQLite was told to give up, since the last take_ran_out().
    bool ran_out() const { return ran_out_; }
    // ran_out(), forgotten: each SQLITE_BUSY is said once (sqlite_failure does this).
    bool take_ran_out();

  private:
    static int handler(void* self, int count);

    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point wait_began_{};
    bool ran_out_ = false;
};

// The reason for result, the code an SQLite call on db returned while working on file (a name
// such as "mail.dat", or several: "zantok.dat and mail.dat"):
//   SQLITE_BUSY    after waiting:        "mail.dat is locked by another process; waited 5 s"
//                  a reader refused:     "mail.dat is locked by another process, which is
//                                         writing it; this transaction has read it and cannot
//                                         wait for that (each would wait for the other)"
//                  a snapshot overtaken: "another process wrote to mail.dat since this
//                                         transaction began reading it"
//                  otherwise:            "mail.dat is locked by another process"
//   SQLITE_LOCKED  "mail.dat is locked by another connection of this process"
//   SQLITE_FULL, or an I/O error the system reported as ENOSPC,
//                  "the disk is full while writing mail.dat"
//   anything else  "mail.dat: " and SQLite's own message for it.
// busy_timeout is how long db waits for a lock (its sqlite3_busy_timeout). Without a BusyWait the
// wait is told from db's transaction: a file named in file that db only reads was refused
// without a wait, and with none of db's files read the wait ran (when busy_timeout is not 0);
// with both kinds the wait is not told. Call it before anything else runs on db, which would
// replace db's message and its transaction.
std::string sqlite_failure(sqlite3* db, int result, const std::string& file,
                           std::chrono::milliseconds busy_timeout);
// The same for a db whose busy handler is wait, which tells whether it waited.
std::string sqlite_failure(sqlite3* db, int result, const std::string& file, BusyWait& wait);

// A wait as the messages give it: "5 s" for whole seconds, "250 ms" otherwise.
std::string waited_text(std::chrono::milliseconds wait);

}  // namespace zantok
