// The GALME mail store: the letters the module submitted, in mail.dat beside the keyed files.
#include "runtime/mail_store.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "runtime/sqlite_failure.h"

namespace zantok {

namespace {

// Why a statement on the mail store failed, naming it as file. Each one runs in the store's
// open transaction, which the store must hear of the failure for (SQLite may have rolled it
// back).
std::string failure(Runtime& runtime, int result, const std::string& file) {
    return runtime.store().transaction_failure(result, file);
}

sqlite3_stmt* prepared(Runtime& runtime, const std::string& sql, const char* where,
                       const std::string& file) {
    sqlite3_stmt* raw = nullptr;
    int result = sqlite3_prepare_v2(runtime.store().connection(), sql.c_str(), -1, &raw, nullptr);
    if (result != SQLITE_OK) {
        std::string why = failure(runtime, result, file);
        sqlite3_finalize(raw);
        throw HostError(std::string(where) + ": " + why);
    }
    return raw;
}

// The NUL-terminated text of a header field, bound where it lies: the header outlives the step.
void bind_field(sqlite3_stmt* stmt, int index, const uint8_t* header, FieldSpan field) {
    const auto* text = reinterpret_cast<const char*>(header + field.offset);
    sqlite3_bind_text(stmt, index, text, static_cast<int>(strnlen(text, field.width)),
                      SQLITE_STATIC);
}

void assign_column(std::string& out, sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    if (text == nullptr)
        out.clear();
    else
        out.assign(text, static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           sqlite3_strnicmp(a.c_str(), b.c_str(), static_cast<int>(a.size())) == 0;
}

std::string letter_columns(LetterParts parts) {
    return parts == LetterParts::whole ? "id, sender, addressee, topic, date, time, flags, body"
                                       : "id, sender, addressee, topic, date, time, flags";
}

// Fills letter from the row, its strings keeping their room for the next row.
void read_row(sqlite3_stmt* stmt, LetterParts parts, StoredLetter& letter) {
    letter.id = sqlite3_column_int64(stmt, 0);
    assign_column(letter.sender, stmt, 1);
    assign_column(letter.addressee, stmt, 2);
    assign_column(letter.topic, stmt, 3);
    letter.date = static_cast<PackedDate>(sqlite3_column_int(stmt, 4));
    letter.time = static_cast<PackedTime>(sqlite3_column_int(stmt, 5));
    letter.flags = static_cast<uint32_t>(sqlite3_column_int64(stmt, 6));
    if (parts == LetterParts::whole)
        assign_column(letter.body, stmt, 7);
    else
        letter.body.clear();
}

// Leaves the cached insert ready for the next letter, however the step ended: reset, and no
// binding left that points into a header that is gone.
class ResetAndClear {
  public:
    explicit ResetAndClear(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~ResetAndClear() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    ResetAndClear(const ResetAndClear&) = delete;
    ResetAndClear& operator=(const ResetAndClear&) = delete;

  private:
    sqlite3_stmt* stmt_;
};

}  // namespace

void MailStore::StatementCloser::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

MailStore::MailStore(Runtime& runtime) : runtime_(runtime) {}
// The cached insert is finalized here, before the runtime's keyed store closes the connection.
MailStore::~MailStore() {
    // The keyed store outlives this one: the runtime made it first.
    if (attached_)
        runtime_.store().set_held_rows(nullptr);
}

bool MailStore::exists() const {
    std::error_code error;
    return std::filesystem::exists(runtime_.directory() / file_name, error);
}

void MailStore::open() {
    if (attached_ && made_)
        return;
    if (!attached_)
        attach(runtime_.options().preview && !exists());
    const Parts parts = parts_held();
    if (parts.letters && parts.index) {
        made_ = true;
        return;
    }
    // A preview writes nothing to the BBS: a mail.dat without its letters gives way to the
    // preview's private stand-in, and one with them lacking only the index is used as it is.
    if (runtime_.options().preview && !stand_in_) {
        if (parts.letters)
            return;
        close();
        attach(true);
    }
    make_parts();
}

bool MailStore::open_for_reading() {
    if (!attached_ && !exists())
        return false;
    if (attached_ && made_)
        return true;
    if (!attached_)
        attach(runtime_.options().preview && !exists());
    const Parts parts = parts_held();
    made_ = parts.letters && parts.index;
    return parts.letters;
}

void MailStore::attach(bool stand_in) {
    KeyedStore& store = runtime_.store();
    // An empty path attaches a private database of SQLite's own, on disk and gone with the
    // connection, so that a preview's letters take no memory in proportion to the night.
    store.attach_database(stand_in ? std::filesystem::path() : runtime_.directory() / file_name,
                          schema);
    attached_ = true;
    stand_in_ = stand_in;
    store.set_held_rows(this);
    shown_name_ = stand_in ? "the preview's private stand-in for mail.dat" : file_name;
    // A new store is made with 32 KiB pages, SQLite's largest default: a first night appends
    // a letter to the end of the table and of its index for every due user, and larger pages
    // split an eighth as often and reach the disk in an eighth of the writes. The size is set
    // before the first table and stays the file's; a store made with 4 KiB pages keeps them.
    // The cache's size is set after it, in bytes, as for the keyed files: a size in pages would
    // count the 4 KiB pages of the file as attached, and hold eight times as many letters.
    // Neither writes to the file.
    const std::string sql = std::string("PRAGMA ") + schema +
                            ".page_size = " + std::to_string(new_file_page_size) + "; PRAGMA " +
                            schema + ".cache_size = -" + std::to_string(KeyedStore::cache_kib);
    const int result = sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK)
        cannot_open(result);
}

MailStore::Parts MailStore::parts_held() {
    KeyedStore& store = runtime_.store();
    const std::string sql = std::string("SELECT name FROM ") + schema +
                            ".sqlite_master WHERE name IN ('letters', 'letters_by_addressee')";
    sqlite3_stmt* raw = nullptr;
    int result = sqlite3_prepare_v2(store.connection(), sql.c_str(), -1, &raw, nullptr);
    Statement query(raw);
    if (result != SQLITE_OK)
        cannot_open(result);
    Parts parts;
    while ((result = sqlite3_step(raw)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        (std::strcmp(name, "letters") == 0 ? parts.letters : parts.index) = true;
    }
    if (result != SQLITE_DONE)
        cannot_open(result);
    return parts;
}

void MailStore::make_parts() {
    KeyedStore& store = runtime_.store();
    // The table and its index are made in one transaction, the store's, so that a failure
    // between them (a full disk) leaves neither: a file that holds both is only ever read by
    // the verbs that read, whatever happened to the night that made it.
    store.begin_if_needed();
    const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + schema +
                            ".letters(id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, "
                            "addressee TEXT NOT NULL, topic TEXT NOT NULL, date INTEGER NOT NULL, "
                            "time INTEGER NOT NULL, flags INTEGER NOT NULL, body TEXT NOT NULL); "
                            "CREATE INDEX IF NOT EXISTS " +
                            schema +
                            ".letters_by_addressee ON letters(addressee COLLATE NOCASE, id)";
    const int result = sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        const std::string why = failure(runtime_, result, shown_name_);
        // A night or a batch that is open is not kept; outside them the store's transaction held
        // only this.
        if (!store.commit_comes_later())
            store.rollback();
        cannot_open(result, why);
    }
    try {
        store.commit();
    } catch (const HostError& error) {
        close_after_failure();
        throw HostError(std::string("mail store: ") + error.what());
    }
    made_ = true;
}

void MailStore::cannot_open(int result) {
    cannot_open(result, sqlite_failure(runtime_.store().connection(), result, shown_name_,
                                       runtime_.options().busy_timeout));
}

void MailStore::cannot_open(int result, const std::string& reason) {
    // Only SQLite's verdict on the file's bytes makes it "not a mail store"; a locked file or a
    // full disk is said as what it is.
    const int primary = result & 0xff;
    const std::string why =
        primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT
            ? (runtime_.directory() / file_name).string() + " is not a mail store (" + reason + ")"
            : reason;
    close_after_failure();
    throw HostError("mail store: " + why);
}

void MailStore::close_after_failure() noexcept {
    try {
        close();
    } catch (...) {
        // The reason the file cannot be used is what the caller needs to hear about.
    }
}

void MailStore::close() {
    if (!attached_)
        return;
    // Letters are held only during a night or a batch, whose detach is refused: they are written
    // now, while their statements are there, and stay in the night's transaction.
    write_held();
    // A statement of a schema that is gone would be prepared again against whatever is attached
    // under its name next; the next attachment prepares its own.
    insert_.reset();
    insert_one_held_.reset();
    insert_all_held_.reset();
    next_id_.reset();
    runtime_.store().detach_database(schema);
    runtime_.store().set_held_rows(nullptr);
    attached_ = false;
    made_ = false;
}

void MailStore::init_work(void* work_area) {
    if (work_area == nullptr)
        throw HostError("mail_init_work: no work area given");
    memset(work_area, 0, mail_work_area_size);
}

int16_t MailStore::check_addresses(const char* sender, const char* addressee) {
    if (sender == nullptr || addressee == nullptr || *addressee == '\0')
        return 0;
    if (!same_ignoring_case(sender, runtime_.options().sysop_name))
        return 0;
    KeyedStore& store = runtime_.store();
    // Whether the record is there is all the check asks: it is looked at where it lies, uncopied.
    return store.look_at(store.account_database(), addressee, [](const uint8_t*, size_t) {}) ? 1
                                                                                             : 0;
}

sqlite3_stmt* MailStore::insert_statement() {
    if (!insert_)
        insert_.reset(prepared(runtime_,
                               std::string("INSERT INTO ") + schema +
                                   ".letters(sender, addressee, topic, date, time, flags, body) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               "mail_submit", shown_name_));
    return insert_.get();
}

bool MailStore::may_hold() const {
    KeyedStore& store = runtime_.store();
    return store.commit_comes_later() &&
           sqlite3_txn_state(store.connection(), schema) == SQLITE_TXN_WRITE;
}

std::optional<int64_t> MailStore::next_letter_id() {
    if (!next_id_)
        next_id_.reset(prepared(
            runtime_,
            std::string("SELECT max(ifnull((SELECT seq FROM ") + schema +
                ".sqlite_sequence WHERE name = 'letters'), 0), ifnull((SELECT max(id) FROM " +
                schema + ".letters), 0))",
            "mail_submit", shown_name_));
    sqlite3_stmt* query = next_id_.get();
    ResetAndClear ready_again(query);
    const int result = sqlite3_step(query);
    if (result != SQLITE_ROW)
        throw HostError("mail_submit: the next letter's id cannot be read: " +
                        failure(runtime_, result, shown_name_));
    const int64_t greatest = sqlite3_column_int64(query, 0);
    if (greatest > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(HeldLetters::at_most))
        return std::nullopt;
    return greatest + 1;
}

sqlite3_stmt* MailStore::held_statement(size_t rows) {
    Statement& statement = rows == 1 ? insert_one_held_ : insert_all_held_;
    if (!statement) {
        // A statement of many rows that a failed constraint would stop part-way has SQLite keep
        // the pages it changes in a statement journal, several 32 KiB pages written to a
        // temporary file for every statement. The held letters break no constraint (their ids
        // are new, no field is NULL), and any failure of theirs ends the night or batch they
        // belong to: OR ROLLBACK, rolling the transaction back should one ever fail, needs none.
        std::string sql = std::string(rows == 1 ? "INSERT" : "INSERT OR ROLLBACK") + " INTO " +
                          schema +
                          ".letters(id, sender, addressee, topic, date, time, flags, body) VALUES ";
        for (size_t row = 0; row < rows; ++row)
            sql += row == 0 ? "(?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?)";
        statement.reset(prepared(runtime_, sql, "mail_submit", shown_name_));
    }
    return statement.get();
}

void MailStore::write_held() {
    // Taken before anything runs: a failure that has SQLite roll the transaction back has the
    // keyed store forget what is held while this is still writing it.
    const size_t count = held_.take();
    if (count == 0)
        return;
    auto step = [&](sqlite3_stmt* insert) {
        ResetAndClear ready_again(insert);
        const int result = sqlite3_step(insert);
        if (result != SQLITE_DONE) {
            const std::string why = failure(runtime_, result, shown_name_);
            // Letters already reported submitted are missing: what they belonged to goes too.
            runtime_.store().abandon_transaction();
            throw HostError("mail_submit: the letter cannot be stored: " + why);
        }
    };
    if (count == HeldLetters::at_most) {
        sqlite3_stmt* insert = held_statement(count);
        for (size_t index = 0; index < count; ++index)
            held_.bind(insert, 1 + static_cast<int>(index) * HeldLetters::parameters_a_letter,
                       index);
        step(insert);
        return;
    }
    sqlite3_stmt* insert = held_statement(1);
    for (size_t index = 0; index < count; ++index) {
        held_.bind(insert, 1, index);
        step(insert);
    }
}

void MailStore::forget_held() {
    held_.forget();
}

void MailStore::write_held_letters() {
    if (attached_)
        write_held();
}

int64_t MailStore::submit(const uint8_t* header, const char* body) {
    if (header == nullptr || body == nullptr)
        throw HostError("mail_submit: the header or the letter text is missing");
    open();
    KeyedStore& store = runtime_.store();
    store.begin_if_needed();
    if (may_hold()) {
        std::optional<int64_t> id;
        if (!held_.empty())
            id = held_.next_id();
        else if ((id = next_letter_id()))
            held_.start_at(*id);
        // With no ids left for a whole statement, the letters go one by one and SQLite's own
        // insert says when the last is given.
        if (id) {
            held_.hold(header, body);
            if (held_.full())
                write_held();
            return *id;
        }
    }
    sqlite3_stmt* insert = insert_statement();
    {
        ResetAndClear ready_again(insert);
        bind_field(insert, 1, header, mail_header_layout::sender);
        bind_field(insert, 2, header, mail_header_layout::addressee);
        bind_field(insert, 3, header, mail_header_layout::topic);
        sqlite3_bind_int(insert, 4, read_u16(header, mail_header_layout::date.offset));
        sqlite3_bind_int(insert, 5, read_u16(header, mail_header_layout::time.offset));
        sqlite3_bind_int64(insert, 6, read_u32(header, mail_header_layout::flags.offset));
        sqlite3_bind_text(insert, 7, body, -1, SQLITE_STATIC);
        int result = sqlite3_step(insert);
        if (result != SQLITE_DONE)
            throw HostError("mail_submit: the letter cannot be stored: " +
                            failure(runtime_, result, shown_name_));
    }
    int64_t id = sqlite3_last_insert_rowid(store.connection());
    try {
        store.commit();
    } catch (const HostError& error) {
        throw HostError(std::string("mail_submit: the letter was not kept: ") + error.what());
    }
    return id;
}

void MailStore::visit_rows(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                           const LetterVisitor& visit, LetterParts parts) {
    // A verb that only reads never writes: a mail.dat that holds no letters yet has none to show.
    if (!open_for_reading())
        return;
    runtime_.store().begin_if_needed();
    write_held();
    Statement select(prepared(runtime_, sql, "mail store", shown_name_));
    bind(select.get());
    StoredLetter letter;
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        read_row(select.get(), parts, letter);
        visit(letter);
    }
    if (rc != SQLITE_DONE)
        throw HostError("mail store: the letters cannot be read: " +
                        failure(runtime_, rc, shown_name_));
}

void MailStore::for_each_letter(const std::optional<std::string>& addressee,
                                const LetterVisitor& visit, LetterParts parts) {
    visit_rows(
        "SELECT " + letter_columns(parts) + " FROM " + schema + ".letters" +
            (addressee ? " WHERE addressee = ?1 COLLATE NOCASE" : "") + " ORDER BY id",
        [&](sqlite3_stmt* select) {
            if (addressee)
                sqlite3_bind_text(select, 1, addressee->data(), static_cast<int>(addressee->size()),
                                  SQLITE_STATIC);
        },
        visit, parts);
}

void MailStore::for_each_letter_between(int64_t first_id, int64_t last_id,
                                        const LetterVisitor& visit, LetterParts parts) {
    visit_rows(
        "SELECT " + letter_columns(parts) + " FROM " + schema +
            ".letters WHERE id BETWEEN ?1 AND ?2 ORDER BY id",
        [&](sqlite3_stmt* select) {
            sqlite3_bind_int64(select, 1, first_id);
            sqlite3_bind_int64(select, 2, last_id);
        },
        visit, parts);
}

std::vector<StoredLetter> MailStore::letters(const std::optional<std::string>& addressee) {
    std::vector<StoredLetter> found;
    for_each_letter(addressee, [&](const StoredLetter& letter) { found.push_back(letter); });
    return found;
}

std::optional<StoredLetter> MailStore::letter(int64_t id) {
    std::optional<StoredLetter> found;
    for_each_letter_between(id, id, [&](const StoredLetter& letter) { found = letter; });
    return found;
}

}  // namespace zantok
