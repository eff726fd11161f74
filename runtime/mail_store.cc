// The GALME mail store: the letters the module submitted, in mail.dat beside the keyed files.
#include "runtime/mail_store.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "runtime/sqlite_failure.h"

namespace zantok {

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Why a statement on mail.dat failed. Each one runs in the store's open transaction, which the
// store must hear of the failure for (SQLite may have rolled it back).
std::string failure(Runtime& runtime, int result) {
    return runtime.store().transaction_failure(result, MailStore::file_name);
}

Statement prepare(Runtime& runtime, const std::string& sql, const char* where) {
    sqlite3_stmt* raw = nullptr;
    int result = sqlite3_prepare_v2(runtime.store().connection(), sql.c_str(), -1, &raw, nullptr);
    if (result != SQLITE_OK) {
        std::string why = failure(runtime, result);
        sqlite3_finalize(raw);
        throw HostError(std::string(where) + ": " + why);
    }
    return Statement(raw);
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string column(sqlite3_stmt* stmt, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return text != nullptr
               ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, index)))
               : std::string();
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           sqlite3_strnicmp(a.c_str(), b.c_str(), static_cast<int>(a.size())) == 0;
}

constexpr const char* letter_columns = "id, sender, addressee, topic, date, time, flags, body";

StoredLetter letter_of(sqlite3_stmt* stmt) {
    StoredLetter letter;
    letter.id = sqlite3_column_int64(stmt, 0);
    letter.sender = column(stmt, 1);
    letter.addressee = column(stmt, 2);
    letter.topic = column(stmt, 3);
    letter.date = static_cast<PackedDate>(sqlite3_column_int(stmt, 4));
    letter.time = static_cast<PackedTime>(sqlite3_column_int(stmt, 5));
    letter.flags = static_cast<uint32_t>(sqlite3_column_int64(stmt, 6));
    letter.body = column(stmt, 7);
    return letter;
}

}  // namespace

MailStore::MailStore(Runtime& runtime) : runtime_(runtime) {}
MailStore::~MailStore() = default;

bool MailStore::exists() const {
    std::error_code error;
    return std::filesystem::exists(runtime_.directory() / file_name, error);
}

void MailStore::open() {
    if (attached_)
        return;
    KeyedStore& store = runtime_.store();
    store.attach_database(runtime_.directory() / file_name, schema);
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + schema +
                      ".letters(id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, "
                      "addressee TEXT NOT NULL, topic TEXT NOT NULL, date INTEGER NOT NULL, "
                      "time INTEGER NOT NULL, flags INTEGER NOT NULL, body TEXT NOT NULL); "
                      "CREATE INDEX IF NOT EXISTS " +
                      schema + ".letters_by_addressee ON letters(addressee COLLATE NOCASE, id)";
    int result = sqlite3_exec(store.connection(), sql.c_str(), nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        // Attaching committed what was open, so the tables are made outside any transaction.
        const std::string reason =
            sqlite_failure(store.connection(), result, file_name, runtime_.options().busy_timeout);
        // Only SQLite's verdict on the file's bytes makes it "not a mail store"; a locked file
        // or a full disk is said as what it is.
        const int primary = result & 0xff;
        std::string why = primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT
                              ? (runtime_.directory() / file_name).string() +
                                    " is not a mail store (" + reason + ")"
                              : reason;
        try {
            store.detach_database(schema);
        } catch (...) {
            // The reason the file cannot be used is what the caller needs to hear about.
        }
        throw HostError("mail store: " + why);
    }
    attached_ = true;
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
    return store.find(store.account_database(), addressee) ? 1 : 0;
}

int64_t MailStore::submit(const uint8_t* header, const char* body) {
    if (header == nullptr || body == nullptr)
        throw HostError("mail_submit: the header or the letter text is missing");
    open();
    KeyedStore& store = runtime_.store();
    store.begin_if_needed();
    Statement insert = prepare(runtime_,
                               std::string("INSERT INTO ") + schema +
                                   ".letters(sender, addressee, topic, date, time, flags, body) "
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                               "mail_submit");
    bind_text(insert.get(), 1, field_text(header, mail_header_layout::sender));
    bind_text(insert.get(), 2, field_text(header, mail_header_layout::addressee));
    bind_text(insert.get(), 3, field_text(header, mail_header_layout::topic));
    sqlite3_bind_int(insert.get(), 4, read_u16(header, mail_header_layout::date.offset));
    sqlite3_bind_int(insert.get(), 5, read_u16(header, mail_header_layout::time.offset));
    sqlite3_bind_int64(insert.get(), 6, read_u32(header, mail_header_layout::flags.offset));
    bind_text(insert.get(), 7, body);
    int result = sqlite3_step(insert.get());
    if (result != SQLITE_DONE)
        throw HostError("mail_submit: the letter cannot be stored: " + failure(runtime_, result));
    int64_t id = sqlite3_last_insert_rowid(store.connection());
    try {
        store.commit();
    } catch (const HostError& error) {
        throw HostError(std::string("mail_submit: the letter was not kept: ") + error.what());
    }
    return id;
}

std::vector<StoredLetter> MailStore::letters(const std::optional<std::string>& addressee) {
    std::vector<StoredLetter> found;
    if (!attached_ && !exists())
        return found;
    open();
    std::string sql = std::string("SELECT ") + letter_columns + " FROM " + schema + ".letters" +
                      (addressee ? " WHERE addressee = ?1 COLLATE NOCASE" : "") + " ORDER BY id";
    runtime_.store().begin_if_needed();
    Statement select = prepare(runtime_, sql, "mail store");
    if (addressee)
        bind_text(select.get(), 1, *addressee);
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW)
        found.push_back(letter_of(select.get()));
    if (rc != SQLITE_DONE)
        throw HostError("mail store: the letters cannot be read: " + failure(runtime_, rc));
    return found;
}

std::optional<StoredLetter> MailStore::letter(int64_t id) {
    if (!attached_ && !exists())
        return std::nullopt;
    open();
    runtime_.store().begin_if_needed();
    Statement select = prepare(
        runtime_,
        std::string("SELECT ") + letter_columns + " FROM " + schema + ".letters WHERE id = ?1",
        "mail store");
    sqlite3_bind_int64(select.get(), 1, id);
    int rc = sqlite3_step(select.get());
    if (rc == SQLITE_ROW)
        return letter_of(select.get());
    if (rc != SQLITE_DONE)
        throw HostError("mail store: the letter cannot be read: " + failure(runtime_, rc));
    return std::nullopt;
}

}  // namespace zantok
