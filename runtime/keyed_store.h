// The keyed record files, each an SQLite database in the host's working directory, on one
// connection so that one transaction spans them all.
#pragma once

#include <cassert>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_services.h"
#include "runtime/keyed_store_stamp.h"
#include "runtime/record_cache.h"
#include "runtime/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zantok {

class Runtime;
namespace keyed {
struct ReadAnswer;
}

// The connection's MAIN database is the host's account database accounts.dat (record length 338,
// key length 30). Every other keyed file is ATTACHed to the same connection under a schema name
// of its own. Each file holds its records whole beside key 0, the NUL-terminated text at the
// start of the record (16 bytes for bbsclas.dat, 30 for every other file), compared without
// regard to ASCII letter case.
//
// Transactions: the first operation opens one transaction, which stays open across operations
// until commit() or an ATTACH or DETACH outside a night. Between begin_night() and end_night()
// nothing commits: commit() does nothing then, the DETACH of a closed file waits for end_night,
// and opening a file that is not attached yet while the night's transaction is open is a
// HostError. The module's own writes (insert_record, delete_record) outside a night and a batch
// are committed at once; the runtime's put waits for the caller's commit(). The store's
// destruction rolls back whatever is still open: only commit(), end_night(true) and a batch's
// commit() ever keep anything. A file created by open() gets its empty tables committed at once,
// also within a night (no transaction is open then), so a night that rolls back leaves an empty
// keyed file behind. A record read by the module stays "read last" for delete_record until the
// next read of that file, which clears it when it finds nothing.
//
// A commit that fails keeps nothing: the whole open transaction (the night, every batch and
// whatever else was open with them) is rolled back before the HostError is thrown, so that what
// a command reports is what the files hold. A file locked by another process is waited for as
// long as RuntimeOptions::busy_timeout says. A failed write may have SQLite roll the whole
// transaction back by itself (a full disk does): the store notices as the write fails, and a
// night that lost its work so can write no more of it, nor be kept. Whether a transaction is
// open is always SQLite's own answer: after a rollback of SQLite's own, the next open, close or
// write starts afresh, with nothing left over to commit.
//
// Every failure is a HostError naming the file and the reason: a locked file and a full disk are
// reported as such ("mail.dat is locked by another process; waited 5 s").
//
// The class file bbsclas.dat, read for every account of a night and hardly ever written, is also
// held in memory (RecordCache), and the equal reads of it (the module's read_record by equal key,
// find, and so the key test) are answered from there. The copy is always what SQL would answer:
// its first use in a transaction takes the file's shared lock as SQL's first read would (so that
// no other process commits to the file until the transaction ends), and SQLite's data version of
// the file, which moves with every commit to it (this connection's or another process's), says
// when the copy is to be made again; while the open transaction has written the file (through
// the store or any SQL on the connection) every read goes to SQL, which alone sees what is not
// committed yet. A rollback thus needs nothing of the copy. The walks (first, first greater),
// for_each and count are always SQL's. A look at the record the module's walk stands on (the
// mail service checking the addressee the night has just read) is answered from the walk's own
// row while the transaction that read it is open and no row of the file has changed since.
//
// Each of these fast paths (the walk's row, the statement running ahead, the gap after the
// store's own insert, the class file's copy) answers only while its keyed::FileStamp holds. In a
// build with ZANTOK_STORE_CHECKS (the Debug build the tests run) every answer one gives is asked
// of plain SQL again, and a difference aborts the process with both answers; so do a write of
// the store's own while one of its reads stands on a row of the file, and a transaction open on
// the connection that the store did not begin.
//
// A preview (RuntimeOptions::preview) creates no keyed file: a file that does not exist, or
// holds no tables yet, is stood in for by a private empty database of SQLite's (deleted when the
// store goes), with the same tables, so that the night runs as on a BBS that has the file empty.
class KeyedStore {
  public:
    static constexpr const char* account_file_name = "accounts.dat";
    static constexpr const char* class_file_name = "bbsclas.dat";
    // The KiB of its own pages SQLite keeps in memory for each file on the connection, the mail
    // store's as well.
    static constexpr int cache_kib = 2048;

    explicit KeyedStore(Runtime& runtime);
    // Rolls back whatever is open, a night that was never ended included. Never throws.
    ~KeyedStore();
    KeyedStore(const KeyedStore&) = delete;
    KeyedStore& operator=(const KeyedStore&) = delete;

    // --- Files, for the runtime's parts and the commands ----------------------------------------
    // Opens (or creates) a keyed file of the working directory. A name with a directory part, an
    // existing file with another record length, or a file that is not a keyed file is refused.
    // Opening a file that is open already gives another handle on the same attachment.
    DatabaseHandle open(const std::string& name, int16_t record_length);
    // Closes one handle; the file is detached when its last handle goes. Closing a handle that is
    // still selected (anywhere in the select stack) is refused, and so is closing the host's own
    // account-database handle.
    void close(DatabaseHandle database);
    // The file's name as opened ("zantok.dat").
    const std::string& name_of(DatabaseHandle database) const;
    int16_t record_length_of(DatabaseHandle database) const;
    int16_t key_length_of(DatabaseHandle database) const;

    // The bytes of a record where they lie, valid until the next operation on the store.
    struct RecordView {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    // The record whose key equals key (case-insensitively).
    std::optional<RecordBytes> find(DatabaseHandle database, std::string_view key);
    // Calls use with the record whose key equals key (case-insensitively) where it lies, without
    // a copy: the bytes are valid during the call only, and use must not touch the store. False
    // when there is no such record.
    template <typename Use>
    bool look_at(DatabaseHandle database, std::string_view key, Use&& use) {
        RecordView record;
        if (!locate(database, key, record))
            return false;
        use(record.data, record.size);
        return true;
    }
    // Inserts the record, or replaces the record of the same key. The record must be whole.
    void put(DatabaseHandle database, const RecordBytes& record);
    // Calls visit with each record in key order. visit must not change the file being walked.
    void for_each(DatabaseHandle database, const std::function<void(const uint8_t*)>& visit);
    int64_t count(DatabaseHandle database);

    // The host's account database (always open) and bbsclas.dat (opened with 1392 on first use).
    DatabaseHandle account_database();
    DatabaseHandle class_database();

    // --- Transactions ----------------------------------------------------------------------------
    // Commits the open transaction, if any (nothing during a night or a batch). When the commit
    // fails, everything open is rolled back and a HostError says why.
    void commit();
    // Rolls back the open transaction, if any. During a night that discards the night so far.
    void rollback();
    // Opens the shared transaction when none is open, so that writes of other parts join it.
    void begin_if_needed();

    // --- Reads of a long-lived process -----------------------------------------------------------
    // Every read opens the store's transaction, and with it the shared lock of each file read,
    // which a process that lives long (a board with callers on-line) must not hold between two
    // pieces of its work: another process could write none of those files meanwhile.
    //
    // Ends an open transaction outside a night and a batch, as commit() does, and never throws:
    // a piece of work that wrote has committed already, and a commit that fails here rolls back.
    void end_reads() noexcept;
    // A piece of work whose reads end with it: end_reads() when the scope ends.
    class ReadScope {
      public:
        explicit ReadScope(KeyedStore& store) : store_(store) {}
        ~ReadScope() { store_.end_reads(); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

      private:
        KeyedStore& store_;
    };
    // Takes the shared lock of each file for the open transaction (opening one), so that none of
    // their reads until it ends can meet another process's write, however short the busy
    // timeout. False when another process writes one of them past the busy timeout: nothing was
    // read, and a transaction this opened is ended again. Before a routine of the module that
    // reads the files, a host that must not wait long asks this and tries again later, rather
    // than have the routine stopped by a locked file half-way. Another failure is a HostError.
    bool lock_for_reading(std::initializer_list<DatabaseHandle> databases);
    // Starts a night: commits what is open, then keeps everything until end_night.
    void begin_night();
    // Ends the night: commits everything of it (keep) or rolls it all back; then detaches the
    // files closed during the night. A commit that fails rolls the night back and throws; the
    // night is over either way.
    void end_night(bool keep);
    bool in_night() const { return night_; }

    // A batch that is all-or-nothing: commit() keeps it (and commits, outside a night); a batch
    // destroyed without commit() is rolled back, leaving what came before it untouched. A commit
    // that fails rolls back the batch and everything open with it, and throws.
    class Transaction {
      public:
        explicit Transaction(KeyedStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

      private:
        KeyedStore& store_;
        std::string savepoint_;
        int generation_;
        bool done_ = false;
    };
    Transaction transaction() { return Transaction(*this); }

    // Rows a user of the connection holds back within the open transaction, to write many in one
    // statement (the mail store's letters of a night): write_held() puts them in the files before
    // the transaction commits and before a batch begins, and forget_held() drops them when the
    // transaction or a batch rolls back. Rows held thus belong to the innermost batch open, or to
    // the transaction, as written rows would: a batch that ends leaves them to the one around it.
    // A failure of write_held() is a HostError; what the rows belonged to is then not kept.
    class HeldRows {
      public:
        virtual void write_held() = 0;
        virtual void forget_held() = 0;

      protected:
        ~HeldRows() = default;
    };
    // One holder at most (the mail store); nullptr when it stops holding (before it goes).
    void set_held_rows(HeldRows* holder) {
        assert(holder == nullptr || held_rows_ == nullptr || held_rows_ == holder);
        held_rows_ = holder;
    }
    // Ends the open transaction after held rows failed to be written, so that nothing they
    // belonged to is kept: SQLite may have undone only the failed statement, but rows reported
    // written are missing. Its batches end, and a night under way can no longer be kept.
    void abandon_transaction();
    // True while the open transaction's writes wait for a commit other than their own: during a
    // night or a batch, when commit() does nothing.
    bool commit_comes_later() const { return night_ || savepoint_count_ > 0; }

    // --- The shared connection, for the mail store -----------------------------------------------
    // Attaches a database file of the mail store under schema (the same rules for the open
    // transaction as for keyed files) and detaches it again.
    void attach_database(const std::filesystem::path& file, const std::string& schema);
    void detach_database(const std::string& schema);
    // SQL of the store's users may read and write rows on it, within the store's transaction;
    // transactions, savepoints and rollbacks are the store's alone (begin_if_needed, Transaction,
    // rollback). Rows a holder keeps back are not in the files yet: the mail store's letters and
    // their ids are the mail store's to read and write (MailStore::write_held_letters puts them
    // in the files for SQL that must see them). What the store knows of a file without asking
    // SQLite, the gap after its own insert and the statement running ahead, would outlive the rows
    // a rollback of SQL's own brings back.
    sqlite3* connection() { return db_; }
    // Why a statement failed that ran in the open transaction on file (begin_if_needed came
    // first), as sqlite_failure says it. Every such failure must be said through here: SQLite
    // rolls the whole transaction back by itself after some (a full disk, an I/O error, no
    // memory), and this is where the store notices, ending the batches that were open and the
    // night's chance to be kept.
    std::string transaction_failure(int result, const std::string& file);

    // --- The module's operations (HostServices) -------------------------------------------------
    // Asked several times for every account of a night: a handle known open is taken at once.
    void select(DatabaseHandle database) {
        if (!known_open(database))
            file_of(database, "select_database");
        selection_.push_back(database);
    }
    void restore() {
        if (selection_.empty())
            nothing_to_restore();
        selection_.pop_back();
    }
    // A file selected for as long as the object lives: the selection before it is put back
    // however the scope ends.
    class Selection {
      public:
        Selection(KeyedStore& store, DatabaseHandle database) : store_(store) {
            store_.select(database);
        }
        ~Selection() { store_.restore(); }
        Selection(const Selection&) = delete;
        Selection& operator=(const Selection&) = delete;

      private:
        KeyedStore& store_;
    };
    // The file selected now; a HostError naming operation when none is.
    DatabaseHandle selected(const char* operation) const {
        if (selection_.empty())
            nothing_selected(operation);
        return selection_.back();
    }
    const std::string& selected_name(const char* operation) const;
    // How many files have been closed for good: a name selected_name gave stays the same string
    // at the same place until this moves (a file opened later is a string of its own).
    uint64_t files_detached() const { return files_detached_; }
    // read_record and insert_record on the selected file, with their results.
    int16_t read(void* buffer, const void* key, int16_t key_number, int16_t operation);
    int16_t insert(const void* record);
    // delete_record on the selected file: the record it removed, or nothing when none was.
    std::optional<RecordBytes> remove_last_read();

    // For the tests of the check mode only: every fast path of the file takes what it knows as
    // true now, whatever changed since, so that its next answer may be stale on purpose.
    void restamp_for_testing(DatabaseHandle database);
    // Whether this build checks every fast path's answer against SQL (ZANTOK_STORE_CHECKS).
    static bool checks_answers();
    // The start of the SQL of every statement the check mode asks, so that a count of the
    // statements a read runs can leave them out.
    static constexpr const char* check_sql_mark = "/* the keyed store's check */ ";

    // One attached file; a DatabaseHandle points at a HostDatabase that names one.
    struct File;

  private:
    [[noreturn]] static void nothing_selected(const char* operation);
    [[noreturn]] static void nothing_to_restore();
    // The host's own handles stay open while the store lives (close refuses them), and the two
    // found open last stay open until close forgets them.
    bool known_open(DatabaseHandle database) const {
        return database != nullptr && (database == account_handle_ || database == class_handle_ ||
                                       database == found_open_[0] || database == found_open_[1]);
    }
    File& file_of(DatabaseHandle database, const char* operation) const;
    // look_at's work: the record whose key equals key, into found; false when there is none.
    bool locate(DatabaseHandle database, std::string_view key, RecordView& found);
    File& selected_file(const char* operation) const;
    File& attach_file(const std::string& name, int16_t record_length);
    void set_up_file(File& file, int16_t record_length);
    void detach_file(File& file);
    void detach_deferred();
    // Runs sql; a failure is a HostError of where and the reason sqlite_failure gives for file.
    void exec(const std::string& sql, const std::string& where, const std::string& file);
    std::string failure(int result, const std::string& file) const;
    // Whether SQLite holds a transaction open on the connection, asked of SQLite itself, which
    // may have ended one by its own rollback.
    bool transaction_open() const;
    // begin_if_needed's work once it has found no transaction open, or the night lost.
    void begin_transaction();
    // Commits the open transaction; on failure rolls everything back and throws a HostError of
    // message followed by the reason.
    void commit_open(const std::string& message);
    // Rolls back what SQLite still holds open after a failure and forgets every batch.
    void discard_open();
    // Proof that forget_transaction_state() ran: a ROLLBACK of the store's runs only with one.
    class StateForgotten {
        friend class KeyedStore;
        StateForgotten() = default;
    };
    // What the open transaction (or the batch rolled back) leaves behind that a rollback makes
    // untrue: rows held back, every statement standing on a row, every fast path's stamp, the
    // record read last. Every rollback path asks this before its ROLLBACK.
    [[nodiscard]] StateForgotten forget_transaction_state();
    // Runs sql, a ROLLBACK or ROLLBACK TO; SQLite's result code.
    int roll_back(StateForgotten, const std::string& sql);
    // A rollback of the whole transaction ends every batch open in it.
    void end_every_batch() {
        savepoint_count_ = 0;
        ++rollback_generation_;
    }
    // The files written by the open transaction, each as its schema and name.
    std::vector<std::pair<std::string, std::string>> written_files() const;
    std::string commit_failure(int result,
                               const std::vector<std::pair<std::string, std::string>>& written);
    void reset_cursors();
    // The file's stamp now, for the fast paths to ask whether what they know still holds.
    keyed::FileStamp stamp_now(const File& file) const;
    // Whether the module's walk of file stands on the record of key, read in the open transaction
    // with no row of the file changed since: that record is then the answer to an equal read.
    bool walk_stands_on(const File& file, std::string_view key) const;
    // Every write to a file comes after this: it ends the module's walk of the file. In the check
    // mode a write of the store's own while a read still stands on a row of the file aborts.
    void stop_walk_before_write(File& file);
    // The check mode's questions to SQL: the record of key (an equal read), the first record
    // after key (the walk stepping on); fast is what the fast path named answered.
    void check_equal_read(File& file, std::string_view key, const keyed::ReadAnswer& fast);
    void check_walk_step(File& file, std::string_view after, const keyed::ReadAnswer& fast);
    // The check mode's guard of the rule that only begin_transaction begins a transaction.
    void check_transaction_is_ours() const;
    // The key in a key buffer or a record: its text up to a NUL or the file's key length.
    std::string_view key_view(const File& file, const void* key) const;
    // The file's copy in memory when it may answer a read now (begin_if_needed came first); null
    // when SQL must. A failure is a HostError of operation, said as a failed read would say it.
    const RecordCache* cache_for_read(File& file, const char* operation);
    // cache_for_read's work once the copy was not checked in this transaction at the file's
    // count of changed rows.
    const RecordCache* cache_checked_again(File& file, const char* operation);
    // Counts a row of the file attached under schema that SQLite is about to change.
    void count_row_change(const char* schema);
    // The check mode's look at a write of the store's own as it changes a row of file.
    void check_write(const File& file) const;
    // Whether an equal read of the key folded as asked falls in the gap an insert of the store's
    // left known, which holds no record.
    bool in_known_gap(const File& file, std::string_view asked) const;
    // Before the store's insert of a key into file: whether no record lies between it and the
    // next key known; if so, sets the far end of the gap the insert will leave (KnownGap::before
    // and to_end).
    bool gap_follows_insert(File& file, std::string_view inserted);
    // The statement standing on the record whose key equals key, for an equal read of file
    // (begin_if_needed came first); null when the file holds none. Its row stays valid until the
    // next operation on the store. A failure is a HostError of operation.
    sqlite3_stmt* equal_read(File& file, std::string_view key, const char* operation);
    // Copies the record a statement stands on into the module's buffer, as the record read last.
    void copy_record(File& file, sqlite3_stmt* row, void* buffer);
    // The same by a seek of SQL's own (the statement find).
    sqlite3_stmt* find_read(File& file, std::string_view key, const char* operation);
    // Takes the statement running ahead to the row a step gave; false when the step failed.
    bool take_ahead_row(File& file, int result);
    // Makes the copy of file at version; false when SQL could not give it whole.
    bool fill_cache(File& file, uint32_t version, const char* operation);
    // Opens the connection on file (the account database; an empty path for a preview's private
    // stand-in), into db_.
    void open_connection(const std::filesystem::path& file);
    // ATTACHes file under schema (an empty path for a private empty database).
    void attach_as(const std::filesystem::path& file, const std::string& schema,
                   const std::string& name);

    // What held_rows_ holds is put in the files before the transaction commits or a batch begins,
    // and dropped with a rollback of the transaction or of a batch.
    void write_held_rows() {
        if (held_rows_ != nullptr)
            held_rows_->write_held();
    }
    void forget_held_rows() {
        if (held_rows_ != nullptr)
            held_rows_->forget_held();
    }

    Runtime& runtime_;
    sqlite3* db_ = nullptr;
    HeldRows* held_rows_ = nullptr;
    bool night_ = false;
    bool night_lost_ = false;  // SQLite rolled the night's transaction back after a failure
    int savepoint_count_ = 0;
    int rollback_generation_ = 0;  // a rollback() ends every batch open at the time
    int next_schema_ = 1;
    uint64_t transaction_number_ = 0;  // counts the BEGINs of begin_if_needed
    // Whether the store believes the transaction SQLite holds open is one begin_transaction began
    // (SQLite may have ended it by itself since): the check mode refuses one it did not begin.
    bool began_transaction_ = false;
    std::map<std::string, std::unique_ptr<File>> files_;  // by name as opened
    uint64_t files_detached_ = 0;
    std::map<std::string, std::string> attached_names_;   // attach_database: schema -> file name
    std::vector<std::unique_ptr<HostDatabase>> handles_;  // the open ones
    std::vector<std::unique_ptr<HostDatabase>> closed_handles_;
    // Of handles_: the two file_of found last, the latest first (a night's module reads two files
    // of its own, the accounts and the ledger, one after the other).
    mutable DatabaseHandle found_open_[2] = {nullptr, nullptr};
    std::vector<DatabaseHandle> selection_;
    DatabaseHandle account_handle_ = nullptr;
    DatabaseHandle class_handle_ = nullptr;
};

}  // namespace zantok
