// The GALME mail store: the letters the module submitted, in mail.dat beside the keyed files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/held_letters.h"
#include "runtime/keyed_store.h"
#include "runtime/stored_letter.h"

struct sqlite3_stmt;

namespace zantok {

class Runtime;

// What a read of letters brings: each letter whole, or only its header fields (the body left
// empty), for a caller that shows no body and should not pay for reading one.
enum class LetterParts { whole, headers };

// Called with each letter a read finds. The letter is the reader's and is reused for the next
// one: a visitor keeps what it needs by copying it.
using LetterVisitor = std::function<void(const StoredLetter& letter)>;

// mail.dat is an SQLite file of the working directory, ATTACHed as schema "mail" to the keyed
// store's connection, so that letters submitted during a night commit or roll back with the
// night's ledger changes. Every failure is a HostError; a mail.dat locked by another process or
// a full disk is said as such, and only a file whose bytes are no SQLite database is "not a mail
// store". A preview (RuntimeOptions::preview) finds no mail.dat made for it: when the file does
// not exist, an empty private database stands in under the same schema, and goes with the
// connection.
//
// The insert of submit is prepared once per attachment, not once per letter, and finalized when
// the store is closed; reads prepare their own statements, so that a visitor may read again.
//
// Within a night or a batch, whose commit comes later anyway, the letters after the
// transaction's first are held (HeldLetters) and written 64 in one statement, with the ids SQLite
// would have given them one by one: when 64 are held, before any read of the store, and before
// the transaction commits or a batch begins (KeyedStore::HeldRows); a rollback forgets them with
// the rest. The first letter is written at once, taking the store's write lock, so that
// a mail.dat another program is writing to stops the night at its first letter; a failure to
// write held letters (a full disk) is said when they are written, and the night or batch they
// belong to is then not kept. Another program sees no letter before its transaction commits;
// SQL on the keyed store's connection would, and leaves the letters table and its id sequence
// to this store (write_held_letters() first, for SQL that must see every letter).
class MailStore final : private KeyedStore::HeldRows {
  public:
    static constexpr const char* file_name = "mail.dat";
    static constexpr const char* schema = "mail";
    // The page size of a mail store this host makes; a store of another page size keeps its own.
    static constexpr int new_file_page_size = 32768;

    explicit MailStore(Runtime& runtime);
    ~MailStore();
    MailStore(const MailStore&) = delete;
    MailStore& operator=(const MailStore&) = delete;

    // Attaches mail.dat, creating it when missing, and makes its letters table and their index
    // when the file lacks them, both in one transaction: a failure (a full disk) leaves neither.
    // A preview writes nothing to the BBS: for a mail.dat that is missing or holds no letters
    // table it attaches the private stand-in, and one lacking only the index is used as it is.
    // Nothing once attached and whole. Attaching is refused while the night's work is open, so a
    // night attaches it before it begins; submit attaches on its own outside a night.
    void open();
    // Detaches mail.dat, committing what is open as any detach outside a night does; nothing
    // when it is not attached. Refused while the night's or a batch's work is open. The next
    // open() or submit attaches it again.
    void close();
    bool attached() const { return attached_; }
    // True when mail.dat exists in the working directory.
    bool exists() const;

    // The four operations of the mail service (the runtime's overrides call these).
    // Fills the 518-byte work area with zero bytes.
    void init_work(void* work_area);
    // 1 when sender is the sysop's name and addressee is an account of the account database
    // (both compared without regard to ASCII letter case), else 0.
    int16_t check_addresses(const char* sender, const char* addressee);
    // Stores the letter in the open transaction and commits it unless a night or a batch is
    // under way (which may hold it, as above); the new letter's id. A commit that fails keeps
    // nothing and throws.
    int64_t submit(const uint8_t* header, const char* body);

    // Hands visit every stored letter, or those to one addressee (letter case aside), in order
    // of submission, one at a time: however many there are, only one is held. Nothing when
    // mail.dat does not exist or holds no letters table: a read writes nothing to the file, so
    // it works on a full disk. What visit throws ends the read and is passed on.
    void for_each_letter(const std::optional<std::string>& addressee, const LetterVisitor& visit,
                         LetterParts parts = LetterParts::whole);
    // The same for the letters whose ids lie from first_id to last_id, both included (a night's
    // letters: the ids its submissions returned, which grow one by one within the night).
    void for_each_letter_between(int64_t first_id, int64_t last_id, const LetterVisitor& visit,
                                 LetterParts parts = LetterParts::whole);

    // The same letters gathered, for callers that want them all at once.
    std::vector<StoredLetter> letters(const std::optional<std::string>& addressee = std::nullopt);
    std::optional<StoredLetter> letter(int64_t id);

    // Writes the letters held, for SQL on the keyed store's connection that must see them all or
    // give letters ids of its own. A failure abandons the open transaction and throws.
    void write_held_letters();

  private:
    struct StatementCloser {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

    // Which of the store's parts the attached file holds.
    struct Parts {
        bool letters = false;  // the letters table
        bool index = false;    // letters_by_addressee
    };
    // Attaches mail.dat, or the private stand-in, with the page and cache sizes set: no write.
    void attach(bool stand_in);
    // Attaches mail.dat for a read when it exists; true when it holds the letters table.
    bool open_for_reading();
    Parts parts_held();
    // The letters table and its index, in one transaction of the store's.
    void make_parts();
    // Detaches the store and throws the reason for result (or reason), "not a mail store" when
    // SQLite found the file's bytes are not a database.
    [[noreturn]] void cannot_open(int result);
    [[noreturn]] void cannot_open(int result, const std::string& reason);
    void close_after_failure() noexcept;

    // The letters held written to the file; a failure abandons the transaction and throws.
    void write_held() override;
    void forget_held() override;
    // Whether the letter being submitted may be held: a commit comes later, and the transaction
    // has written the store already.
    bool may_hold() const;
    // The id SQLite would give the next letter (one past the greatest given or stored); nothing
    // when fewer ids are left than a full statement of held letters needs.
    std::optional<int64_t> next_letter_id();
    // The statement for the letters held, all 64 at once (rows) or one of them.
    sqlite3_stmt* held_statement(size_t rows);

    // Runs select (prepared from sql, its parameters bound by bind) and hands visit each row.
    void visit_rows(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                    const LetterVisitor& visit, LetterParts parts);
    sqlite3_stmt* insert_statement();

    Runtime& runtime_;
    bool attached_ = false;
    bool stand_in_ = false;  // the preview's private stand-in is attached
    bool made_ = false;      // the attached file holds the letters table and its index
    // What messages call the attached store: mail.dat, or a preview's stand-in for it.
    std::string shown_name_ = file_name;
    Statement insert_;  // submit's, once prepared; finalized before the store detaches
    // Prepared as insert_ is: the held letters' inserts (one row, all rows) and the next id.
    Statement insert_one_held_;
    Statement insert_all_held_;
    Statement next_id_;
    HeldLetters held_;
};

}  // namespace zantok
