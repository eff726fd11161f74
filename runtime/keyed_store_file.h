// One keyed file attached to the store's connection: its statements, and what each of the store's
// fast paths knows of it, part by part.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/keyed_store.h"
#include "runtime/keyed_store_stamp.h"
#include "runtime/keyed_store_statement.h"
#include "runtime/record_cache.h"

namespace zantok {

namespace keyed {

// The module's walk (read first, read first greater): the statement standing on the record it
// returned last, so that the next first-greater read from that key steps on without a seek, and
// a look at that record (the mail service checking the addressee the night has just read) is
// answered from its row. Every write through the store and every end of a transaction stops it.
struct Walk {
    Statement first;
    Statement greater;
    sqlite3_stmt* cursor = nullptr;  // first or greater while the walk stands on a record
    std::string cursor_key;          // the key of the record it stands on
    FileStamp read_at;               // when the cursor read that record
    std::string seek_key;            // the key greater is bound to, in place until it stops

    bool under_way() const { return cursor != nullptr; }
    void stop() {
        if (cursor != nullptr)
            sqlite3_reset(cursor);
        cursor = nullptr;
    }
};

// Equal reads by keys in ascending order (the ledger's, one or two for each account of the walk)
// are answered by a statement that runs ahead through the file, so that most need no seek:
// from_key stands on the first record whose key is not less than the key asked for last (key),
// or has run off the end.
struct ReadAhead {
    Statement from_key;
    bool open = false;
    bool at_end = false;
    bool landed = false;  // the last equal read was answered where from_key stood
    std::string from;     // the key from_key is bound to
    std::string key;
    // key, the key asked for last and the key asked for now, folded for comparing.
    std::string folded;
    std::string last_asked_folded;
    std::string asked_folded;
    FileStamp started_at;  // from_key's rows are the file's while this holds

    void stop() {
        if (open)
            sqlite3_reset(from_key.get());
        open = false;
    }
};

// The store's own insert of a key that no record had, where from_key (or a gap before) showed no
// key from the one asked last up to ReadAhead::key, leaves a gap known: no key lies after the
// inserted one (after) and before `before`, or the file's end. A first night inserts an entry for
// every user it warns, in the order of the walk: the reads of the accounts after it are answered
// without SQL, until any read outside the gap (the inserted key's own among them), a write, a
// rollback or the transaction's end.
struct KnownGap {
    bool known = false;
    bool to_end = false;
    std::string after;            // folded
    std::string before;           // folded
    std::string inserted_folded;  // the key an insert writes, folded
    FileStamp left_at;            // right after the insert
};

// An equal read that the statement find answered, standing on its record until the next read.
struct SeekRead {
    Statement find;
    bool open = false;
    std::string key;  // the key find is bound to

    void stop() {
        if (open)
            sqlite3_reset(find.get());
        open = false;
    }
};

// The file's copy in memory (bbsclas.dat only; cache is null for every other file), with the
// read that takes the file's shared lock for a transaction and the read that makes the copy.
struct ClassCopy {
    std::unique_ptr<RecordCache> cache;
    Statement take_shared_lock;
    Statement every_record;
    // When the copy was last found to answer: while it holds, nothing can have changed the file.
    FileStamp checked_at;
};

// The statements the check mode asks SQL's own answer with (prepared in that mode only).
struct PlainSql {
    Statement equal;    // the record of a key
    Statement greater;  // the first record after a key
};

}  // namespace keyed

struct KeyedStore::File {
    std::string name;
    std::string schema;
    std::filesystem::path path;
    int16_t record_length = 0;
    int16_t key_length = 0;
    int handles = 0;
    bool detach_pending = false;
    // A preview's private empty database in place of a file that the BBS does not have.
    bool stand_in = false;

    keyed::Statement insert;
    keyed::Statement replace;
    keyed::Statement erase_returning;
    keyed::Statement count;
    // Reads no record, and takes the file's shared lock for the transaction as any read would.
    keyed::Statement lock_probe;

    // Every row of the file inserted, replaced or deleted on the connection, by the store or by
    // any other SQL's insert, update or delete (triggers' too), counted as SQLite is about to
    // change it (its pre-update hook).
    uint64_t rows_changed = 0;

    // The key of the record the module read last from this file, for delete_record.
    bool has_last_read = false;
    std::string last_read_key;

    keyed::Walk walk;
    keyed::ReadAhead ahead;
    keyed::KnownGap gap;
    keyed::SeekRead seek;
    keyed::ClassCopy copy;
    keyed::PlainSql plain;

    // The file's stamp in the store's transaction numbered transaction.
    keyed::FileStamp stamp_in(uint64_t transaction) const { return {transaction, rows_changed}; }

    void stop_equal_reads() {
        ahead.stop();
        seek.stop();
        gap.known = false;
    }
    // Every statement that may stand on a record between operations, reset: a transaction ends,
    // or the file is written (the statements would step over rows changed under them, which
    // SQLite does not define).
    void stop_reads() {
        walk.stop();
        stop_equal_reads();
    }
    // Whether a statement of the store's reads stands on a row of the file.
    bool reads_stand() const { return walk.under_way() || ahead.open || seek.open; }
    // Whether one of the store's own writes to the file is running now.
    bool store_writes() const {
        return sqlite3_stmt_busy(insert.get()) || sqlite3_stmt_busy(replace.get()) ||
               sqlite3_stmt_busy(erase_returning.get());
    }
    // What a rollback makes untrue: the statements standing on rows and every stamp.
    void forget_transaction_state() {
        stop_reads();
        has_last_read = false;
        walk.read_at.forget();
        ahead.started_at.forget();
        gap.left_at.forget();
        copy.checked_at.forget();
    }
    void prepare(sqlite3* db, std::chrono::milliseconds busy_timeout, bool plain_sql);
    void finalize();
};

inline keyed::FileStamp KeyedStore::stamp_now(const File& file) const {
    return file.stamp_in(transaction_number_);
}

inline bool KeyedStore::transaction_open() const {
    return sqlite3_get_autocommit(db_) == 0;
}

}  // namespace zantok
