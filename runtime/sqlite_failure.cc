// Why an SQLite call on one of the BBS's files failed, said as a sysop can act on it.
#include "runtime/sqlite_failure.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <thread>
#include <utility>

namespace zantok {

namespace {

// What became of the lock that SQLITE_BUSY reports.
enum class BusyOutcome {
    waited,     // the connection waited its busy timeout through
    refused,    // a file the transaction reads could not be written: no wait would help
    overtaken,  // another process wrote past the transaction's snapshot
    untold,     // not known, or no wait at all
};

// Whether word stands in names as a whole name: "mail.dat" in "zantok.dat and mail.dat".
bool names_file(const std::string& names, const std::string& word) {
    if (word.empty())
        return false;
    for (size_t at = names.find(word); at != std::string::npos; at = names.find(word, at + 1)) {
        const size_t end = at + word.size();
        const bool starts = at == 0 || names[at - 1] == ' ';
        const bool ends = end == names.size() || names[end] == ' ' || names[end] == ',';
        if (starts && ends)
            return true;
    }
    return false;
}

// SQLite asks the busy handler for a lock only when the file's transaction is not already
// reading it: a reader that wants to write while another process writes is refused at once. So
// a file that db only reads was refused, and a file it holds nothing of, or writes, was waited
// for. The files are db's schemas that file names; when it names none of them, all of db's.
BusyOutcome outcome_by_transaction(sqlite3* db, const std::string& file) {
    if (db == nullptr)
        return BusyOutcome::waited;
    int named_reading = 0;
    int named_other = 0;
    int any_reading = 0;
    for (int i = 0; const char* schema = sqlite3_db_name(db, i); ++i) {
        const int state = sqlite3_txn_state(db, schema);
        const char* path = sqlite3_db_filename(db, schema);
        const bool named =
            path != nullptr && names_file(file, std::filesystem::path(path).filename().string());
        any_reading += state == SQLITE_TXN_READ ? 1 : 0;
        if (named)
            ++(state == SQLITE_TXN_READ ? named_reading : named_other);
    }
    if (named_reading + named_other > 0)
        return named_other == 0     ? BusyOutcome::refused
               : named_reading == 0 ? BusyOutcome::waited
                                    : BusyOutcome::untold;
    return any_reading == 0 ? BusyOutcome::waited : BusyOutcome::untold;
}

std::string busy_text(BusyOutcome outcome, const std::string& file,
                      std::chrono::milliseconds waited) {
    switch (outcome) {
        case BusyOutcome::waited:
            return file + " is locked by another process; waited " + waited_text(waited);
        case BusyOutcome::refused:
            return file +
                   " is locked by another process, which is writing it; this transaction has "
                   "read it and cannot wait for that (each would wait for the other)";
        case BusyOutcome::overtaken:
            return "another process wrote to " + file + " since this transaction began reading it";
        case BusyOutcome::untold:
            break;
    }
    return file + " is locked by another process";
}

// The reason for every result but SQLITE_BUSY.
std::string other_failure(sqlite3* db, int result, const std::string& file) {
    // Extended result codes carry the primary code in their low byte.
    switch (result & 0xff) {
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

bool is_busy(int result) {
    return (result & 0xff) == SQLITE_BUSY;
}

}  // namespace

void BusyWait::install(sqlite3* db) {
    sqlite3_busy_handler(db, &BusyWait::handler, this);
}

bool BusyWait::take_ran_out() {
    return std::exchange(ran_out_, false);
}

int BusyWait::handler(void* self, int count) {
    auto& wait = *static_cast<BusyWait*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        wait.wait_began_ = now;
        wait.ran_out_ = false;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - wait.wait_began_);
    if (waited >= wait.timeout_) {
        wait.ran_out_ = true;
        return 0;
    }
    // Short pauses first, as SQLite's own busy timeout makes them: most locks are held briefly.
    constexpr int pauses_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int pauses = static_cast<int>(std::size(pauses_ms));
    const std::chrono::milliseconds pause(pauses_ms[std::min(count, pauses - 1)]);
    std::this_thread::sleep_for(std::min(pause, wait.timeout_ - waited));
    return 1;
}

std::string waited_text(std::chrono::milliseconds wait) {
    const auto count = wait.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

std::string sqlite_failure(sqlite3* db, int result, const std::string& file,
                           std::chrono::milliseconds busy_timeout) {
    if (!is_busy(result))
        return other_failure(db, result, file);
    if (result == SQLITE_BUSY_SNAPSHOT)
        return busy_text(BusyOutcome::overtaken, file, busy_timeout);
    BusyOutcome outcome = outcome_by_transaction(db, file);
    // No timeout, no wait; and a lock held by another's recovery is not waited for.
    if (outcome == BusyOutcome::waited && (busy_timeout.count() <= 0 || result != SQLITE_BUSY))
        outcome = BusyOutcome::untold;
    return busy_text(outcome, file, busy_timeout);
}

std::string sqlite_failure(sqlite3* db, int result, const std::string& file, BusyWait& wait) {
    if (!is_busy(result))
        return other_failure(db, result, file);
    const bool ran_out = wait.take_ran_out();
    if (result == SQLITE_BUSY_SNAPSHOT)
        return busy_text(BusyOutcome::overtaken, file, wait.timeout());
    if (ran_out && wait.timeout().count() > 0)
        return busy_text(BusyOutcome::waited, file, wait.timeout());
    // The handler never gave up: SQLite did not ask it, or gave up on its own.
    const BusyOutcome outcome = outcome_by_transaction(db, file) == BusyOutcome::refused
                                    ? BusyOutcome::refused
                                    : BusyOutcome::untold;
    return busy_text(outcome, file, wait.timeout());
}

}  // namespace zantok
