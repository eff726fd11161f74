// The host's credentials file passwords.dat: the logon password of each user, kept as a hash.
#include "runtime/credentials.h"

#include <sodium.h>
#include <sqlite3.h>

#include <map>

#include "runtime/ascii_case.h"
#include "runtime/host_error.h"
#include "runtime/private_database.h"
#include "runtime/terminal_text.h"

namespace zantok {
namespace {

// The static keeps the first result for the whole process, so after a failure each later call
// throws without trying again. sodium_init gives 1 when already initialised, hence the test for
// negative values.
void start_sodium() {
    static const int started = sodium_init();
    if (started < 0)
        throw HostError("the password hashing library (libsodium) cannot be initialised");
}

// A hash made with the same limits as every stored one, so that checking a password against it
// costs what checking against a stored hash does.
const std::string& dummy_hash() {
    // The lambda runs on the first call; if it throws, the static stays unset and the next call
    // tries again. start_sodium must have run before. The random input is not kept.
    static const std::string hash = [] {
        unsigned char noise[32];
        randombytes_buf(noise, sizeof noise);
        char out[crypto_pwhash_STRBYTES];
        if (crypto_pwhash_str(out, reinterpret_cast<const char*>(noise), sizeof noise,
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            throw HostError("cannot check a password: out of memory (a password hash takes " +
                            std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE >> 20) + " MiB)");
        return std::string(out);
    }();
    return hash;
}

// passwords.dat as a private database of the host's.
const PrivateDatabaseKind credentials_file{
    .file_name = Credentials::file_name,
    .what = "the host's credentials file",
    .link_refused = "the host keeps its credentials only in a file of its own",
    .format_tag = "zantok credentials 1",
    .main_table = "passwords",
    .tables =
        "CREATE TABLE IF NOT EXISTS passwords(user_id TEXT NOT NULL PRIMARY KEY COLLATE "
        "NOCASE, hash TEXT NOT NULL) WITHOUT ROWID;",
    .writable_by_others_refused = "",
    // A replaced or removed hash is overwritten, not left behind in the file's free pages.
    .secure_delete = true,
    .make_private = true,
};

}  // namespace

Credentials::Credentials(const std::filesystem::path& bbs_directory,
                         std::chrono::milliseconds busy_timeout)
    : database_(bbs_directory, credentials_file, busy_timeout) {}

std::optional<std::string> Credentials::password_problem(const std::string& password) {
    if (password.empty())
        return "a password cannot be empty";
    // Read as the logon prompt reads what a caller types.
    size_t characters = 0;
    bool not_utf8 = false;
    bool control = false;
    for (size_t at = 0; at < password.size(); ++characters) {
        const TextPiece piece = text_piece_at(password, at);
        const bool starts_nothing =
            piece.length == 1 && static_cast<unsigned char>(password[at]) >= 0x80;
        not_utf8 = not_utf8 || starts_nothing;
        control = control || (piece.control && !starts_nothing);
        at += piece.length;
    }
    if (characters > longest_password)
        return "a password holds at most " + std::to_string(longest_password) +
               " characters, the longest line a caller can type; this one has " +
               std::to_string(characters);
    if (not_utf8)
        return "a password cannot hold bytes that are not UTF-8, which a caller cannot type at "
               "the logon prompt";
    if (control)
        return "a password cannot hold control characters, which a caller cannot type at "
               "the logon prompt";
    return std::nullopt;
}

std::optional<std::string> Credentials::stored_hash(const std::string& user_id) {
    sqlite3* db = database_.connection(false);
    if (db == nullptr)
        return std::nullopt;
    SqliteStatement find(db, "SELECT hash FROM passwords WHERE user_id = ?1");
    if (find.prepared() != SQLITE_OK)
        database_.fail("cannot read " + database_.path().string(), find.prepared());
    find.bind(1, user_id);
    int result = find.step();
    if (result == SQLITE_ROW)
        return find.text(0);
    if (result != SQLITE_DONE)
        database_.fail("cannot read " + database_.path().string(), result);
    return std::nullopt;
}

bool Credentials::has_password(const std::string& user_id) {
    return stored_hash(user_id).has_value();
}

PasswordCheck Credentials::check(const std::string& user_id, const std::string& password) {
    return check(user_id, password, [](const std::string& hash, const std::string& typed) {
        return crypto_pwhash_str_verify(hash.c_str(), typed.data(), typed.size()) == 0;
    });
}

PasswordCheck Credentials::check(const std::string& user_id, const std::string& password,
                                 const HashCheck& matches) {
    start_sodium();
    // Made before the first look-up whatever it finds, so that only the first check of the
    // process pays for it, be the user known or not.
    const std::string& dummy = dummy_hash();
    const std::optional<std::string> stored = stored_hash(user_id);
    const bool same = matches(stored ? *stored : dummy, password);
    if (!stored)
        return PasswordCheck::no_password;
    return same ? PasswordCheck::matches : PasswordCheck::wrong_password;
}

bool Credentials::verify(const std::string& user_id, const std::string& password) {
    return check(user_id, password) == PasswordCheck::matches;
}

void Credentials::set_password(const std::string& user_id, const std::string& password) {
    set_passwords({NewPassword{user_id, password}});
}

std::vector<std::string> Credentials::batch_problems(const std::vector<NewPassword>& batch) {
    std::vector<std::string> problems;
    // Each user-id folded as the file's NOCASE key folds it, and the entry it was first given in.
    std::map<std::string, size_t> first_entry;
    for (size_t i = 0; i < batch.size(); ++i) {
        const NewPassword& entry = batch[i];
        const std::string place = "entry " + std::to_string(i + 1);
        if (entry.user_id.empty()) {
            problems.push_back(place + ": no user-id");
            continue;
        }
        const std::string named = place + " (" + terminal_text(entry.user_id) + ")";
        const auto [first, is_new] = first_entry.emplace(ascii_upper(entry.user_id), i + 1);
        if (!is_new)
            problems.push_back(named + ": the user-id is given twice (first as entry " +
                               std::to_string(first->second) + ")");
        if (auto problem = password_problem(entry.password))
            problems.push_back(named + ": " + *problem);
    }
    return problems;
}

namespace {

// A password's Argon2id hash in libsodium's string form, wiped when it goes.
class PasswordHash {
  public:
    PasswordHash(const std::string& password, const std::string& refused) {
        if (crypto_pwhash_str(text_, password.data(), password.size(),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
            throw HostError(refused + ": out of memory (a password hash takes " +
                            std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE >> 20) + " MiB)");
    }
    ~PasswordHash() { sodium_memzero(text_, sizeof text_); }
    PasswordHash(const PasswordHash&) = delete;
    PasswordHash& operator=(const PasswordHash&) = delete;

    const char* text() const { return text_; }

  private:
    char text_[crypto_pwhash_STRBYTES];
};

}  // namespace

void Credentials::set_passwords(const std::vector<NewPassword>& batch) {
    if (batch.empty())
        return;
    const bool one = batch.size() == 1;
    const std::string whose = one ? "the password of " + terminal_text(batch.front().user_id)
                                  : "the passwords of " + std::to_string(batch.size()) + " users";
    if (one && batch.front().user_id.empty())
        throw HostError("cannot set a password without a user-id");
    if (one) {
        // One entry's problem needs no place: the message names the user already.
        if (auto problem = password_problem(batch.front().password))
            throw HostError("cannot set " + whose + ": " + *problem);
    } else if (std::vector<std::string> problems = batch_problems(batch); !problems.empty()) {
        std::string told;
        for (const std::string& problem : problems) told += (told.empty() ? "" : "; ") + problem;
        throw HostError("cannot set " + whose + ": " + told);
    }
    start_sodium();
    std::vector<std::unique_ptr<PasswordHash>> hashes;
    hashes.reserve(batch.size());
    for (const NewPassword& entry : batch)
        hashes.push_back(std::make_unique<PasswordHash>(
            entry.password, "cannot set the password of " + terminal_text(entry.user_id)));

    sqlite3* db = database_.connection(true);
    const std::string doing = "cannot store " + whose;
    // BEGIN IMMEDIATE takes the write lock before the first row, so that a file another process
    // writes is waited for, or refused, before anything is done.
    if (int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        result != SQLITE_OK)
        database_.fail(doing, result);
    try {
        for (size_t i = 0; i < batch.size(); ++i) {
            SqliteStatement store(
                db, "INSERT OR REPLACE INTO passwords(user_id, hash) VALUES (?1, ?2)");
            if (store.prepared() != SQLITE_OK)
                database_.fail(doing, store.prepared());
            store.bind(1, batch[i].user_id);
            store.bind(2, hashes[i]->text());
            if (int result = store.step(); result != SQLITE_DONE)
                database_.fail(doing, result);
        }
        if (int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); result != SQLITE_OK)
            database_.fail(doing, result);
    } catch (const HostError&) {
        // The reason was read before this; whatever failed takes every row of the batch back.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool Credentials::clear_password(const std::string& user_id) {
    sqlite3* db = database_.connection(false);
    if (db == nullptr)
        return false;
    const std::string doing = "cannot remove the password of " + user_id;
    SqliteStatement remove(db, "DELETE FROM passwords WHERE user_id = ?1");
    if (remove.prepared() != SQLITE_OK)
        database_.fail(doing, remove.prepared());
    remove.bind(1, user_id);
    if (int result = remove.step(); result != SQLITE_DONE)
        database_.fail(doing, result);
    return sqlite3_changes(db) > 0;
}

}  // namespace zantok
