// The host's credentials file passwords.dat: the logon password of each user, kept as a hash.
#include "runtime/credentials.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/sqlite_failure.h"
#include "runtime/terminal_text.h"

namespace zantok {
namespace {

constexpr const char* format_tag = "zantok credentials 1";
constexpr mode_t owner_only = S_IRUSR | S_IWUSR;

void start_sodium() {
    static const int started = sodium_init();
    if (started < 0)
        throw HostError("the password hashing library (libsodium) cannot be initialised");
}

// A hash made with the same limits as every stored one, so that checking a password against it
// costs what checking against a stored hash does.
const std::string& dummy_hash() {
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

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        result_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_OK once prepared; otherwise the failure of the preparation.
    int prepared() const { return result_; }
    void bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(stmt_); }
    std::string text(int column) const {
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        return value ? reinterpret_cast<const char*>(value) : "";
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    int result_;
};

}  // namespace

void Credentials::CloseConnection::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

Credentials::Credentials(const std::filesystem::path& bbs_directory,
                         std::chrono::milliseconds busy_timeout)
    : path_(bbs_directory / file_name), busy_timeout_(busy_timeout) {}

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

void Credentials::fail(const std::string& doing, int result) const {
    throw HostError(doing + ": " + sqlite_failure(db_.get(), result, file_name, busy_timeout_));
}

sqlite3* Credentials::connection(bool create) {
    if (db_)
        return db_.get();
    const std::string shown = path_.string();
    struct stat status {};
    bool created = false;
    if (::lstat(path_.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw HostError("cannot read " + shown + ": " + std::strerror(errno));
        if (!create)
            return nullptr;
        // Made here, not by SQLite, so that it is private from its first byte whatever the umask.
        int fd =
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, owner_only);
        if (fd < 0 && errno != EEXIST)
            throw HostError("cannot create " + shown + ": " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            created = true;
        }
        if (::lstat(path_.c_str(), &status) != 0)
            throw HostError("cannot read " + shown + ": " + std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode))
        throw HostError(shown +
                        " is a symbolic link; the host keeps its credentials only in a file of "
                        "its own");
    if (!S_ISREG(status.st_mode))
        throw HostError(shown + " is not a regular file");
    sqlite3* raw = nullptr;
    int result =
        sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    db_.reset(raw);
    if (result != SQLITE_OK) {
        std::string why = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result);
        db_.reset();
        throw HostError("cannot open " + shown + ": " + why);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout_.count()));
    try {
        set_up(created);
    } catch (...) {
        db_.reset();
        throw;
    }
    // Only once it is known to be the host's own file, and before any password is written to it.
    if ((status.st_mode & 07777) != owner_only && ::chmod(path_.c_str(), owner_only) != 0) {
        db_.reset();
        throw HostError(
            shown + " can be read by others and cannot be made private: " + std::strerror(errno));
    }
    return raw;
}

void Credentials::set_up(bool created) {
    sqlite3* db = db_.get();
    const std::string where = "cannot open " + path_.string();
    std::vector<std::string> tables;
    {
        Statement list(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        int result = list.prepared();
        if (result == SQLITE_OK) {
            while ((result = list.step()) == SQLITE_ROW) tables.push_back(list.text(0));
            if (result == SQLITE_DONE)
                result = SQLITE_OK;
        }
        if ((result & 0xff) == SQLITE_NOTADB || (result & 0xff) == SQLITE_CORRUPT)
            throw HostError(path_.string() + " is not the host's credentials file (" +
                            sqlite3_errmsg(db) + ")");
        if (result != SQLITE_OK)
            fail(where, result);
    }
    // A replaced or removed hash is overwritten, not left behind in the file's free pages.
    if (int result = sqlite3_exec(db, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
        result != SQLITE_OK)
        fail(where, result);

    if (tables.empty()) {
        // Another process may be making the same empty file into a credentials file just now.
        const std::string create =
            std::string(
                "BEGIN IMMEDIATE; "
                "CREATE TABLE IF NOT EXISTS meta(name TEXT NOT NULL PRIMARY KEY, value NOT NULL) "
                "WITHOUT ROWID; "
                "INSERT OR IGNORE INTO meta VALUES ('format', '") +
            format_tag +
            "'); "
            "CREATE TABLE IF NOT EXISTS passwords(user_id TEXT NOT NULL PRIMARY KEY COLLATE "
            "NOCASE, hash TEXT NOT NULL) WITHOUT ROWID; "
            "COMMIT";
        int result = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
        if (result != SQLITE_OK) {
            std::string doing = created ? "cannot create " + path_.string() : where;
            std::string why = sqlite_failure(db, result, file_name, busy_timeout_);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw HostError(doing + ": " + why);
        }
        return;
    }
    std::string format;
    {
        Statement read(db, "SELECT value FROM meta WHERE name = 'format'");
        if (read.prepared() == SQLITE_OK && read.step() == SQLITE_ROW)
            format = read.text(0);
    }
    bool has_passwords = false;
    for (const auto& table : tables) has_passwords = has_passwords || table == "passwords";
    if (format != format_tag || !has_passwords)
        throw HostError(path_.string() +
                        " is an SQLite database but not the host's credentials "
                        "file");
}

std::optional<std::string> Credentials::stored_hash(const std::string& user_id) {
    sqlite3* db = connection(false);
    if (db == nullptr)
        return std::nullopt;
    Statement find(db, "SELECT hash FROM passwords WHERE user_id = ?1");
    if (find.prepared() != SQLITE_OK)
        fail("cannot read " + path_.string(), find.prepared());
    find.bind(1, user_id);
    int result = find.step();
    if (result == SQLITE_ROW)
        return find.text(0);
    if (result != SQLITE_DONE)
        fail("cannot read " + path_.string(), result);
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
    if (user_id.empty())
        throw HostError("cannot set a password without a user-id");
    if (auto problem = password_problem(password))
        throw HostError("cannot set the password of " + user_id + ": " + *problem);
    start_sodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw HostError("cannot set the password of " + user_id +
                        ": out of memory (a password hash takes " +
                        std::to_string(crypto_pwhash_MEMLIMIT_INTERACTIVE >> 20) + " MiB)");
    sqlite3* db = connection(true);
    const std::string doing = "cannot store the password of " + user_id;
    Statement store(db, "INSERT OR REPLACE INTO passwords(user_id, hash) VALUES (?1, ?2)");
    if (store.prepared() != SQLITE_OK)
        fail(doing, store.prepared());
    store.bind(1, user_id);
    store.bind(2, hash);
    sodium_memzero(hash, sizeof hash);
    if (int result = store.step(); result != SQLITE_DONE)
        fail(doing, result);
}

bool Credentials::clear_password(const std::string& user_id) {
    sqlite3* db = connection(false);
    if (db == nullptr)
        return false;
    const std::string doing = "cannot remove the password of " + user_id;
    Statement remove(db, "DELETE FROM passwords WHERE user_id = ?1");
    if (remove.prepared() != SQLITE_OK)
        fail(doing, remove.prepared());
    remove.bind(1, user_id);
    if (int result = remove.step(); result != SQLITE_DONE)
        fail(doing, result);
    return sqlite3_changes(db) > 0;
}

}  // namespace zantok
