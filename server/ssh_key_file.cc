// keys.dat: the SSH public keys each user may log on with through the board's SSH door, and the
// reading of an OpenSSH public key line.
#include "server/ssh_key_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/host_error.h"
#include "runtime/sqlite_failure.h"
#include "server/ssh_handles.h"

namespace zantok::server {

namespace {

constexpr mode_t owner_only = 0600;
constexpr const char* format_tag = "zantok-ssh-keys-1";

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) {
        result_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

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

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 2) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return fields;
        const size_t end = line.find_first_of(" \t", at);
        fields.push_back(line.substr(at, end - at));
        at = end;
        if (end == std::string::npos)
            return fields;
    }
    // The comment is the rest of the line, its inner spaces kept.
    const size_t first = line.find_first_not_of(" \t", at);
    if (first != std::string::npos)
        fields.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
    return fields;
}

bool is_key_type_name(const std::string& name) {
    return ssh_key_type_from_name(name.c_str()) != SSH_KEYTYPE_UNKNOWN;
}

}  // namespace

ReadKey read_public_key_line(const std::string& line) {
    if (line.starts_with("-----BEGIN"))
        return {std::nullopt,
                "this is a private key; give the public key, the .pub file beside it"};
    std::vector<std::string> fields = fields_of(line);
    if (fields.empty())
        return {std::nullopt, "no key on this line"};
    if (fields.size() < 2 || !is_key_type_name(fields[0])) {
        if (fields.size() >= 2 && is_key_type_name(fields[1]))
            return {std::nullopt,
                    "options before the key (\"" + fields[0] +
                        "\") are not taken; give the key line alone, as the .pub file holds it"};
        return {std::nullopt, "not an OpenSSH public key line (TYPE BASE64 [COMMENT])"};
    }
    const enum ssh_keytypes_e type = ssh_key_type_from_name(fields[0].c_str());
    if (fields[0].find("-cert-") != std::string::npos)
        return {std::nullopt, "a certificate is not taken; give the public key itself"};
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(fields[1].c_str(), type, &raw) != SSH_OK)
        return {std::nullopt, "the key is not the base64 of a " + fields[0] + " key"};
    SshKey key(raw);
    if (ssh_key_type(key.get()) != type)
        return {std::nullopt, "the key is not a " + fields[0] + " key"};
    char* exported = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &exported) != SSH_OK)
        return {std::nullopt, "the key cannot be read back"};
    std::string base64(exported);
    ssh_string_free_char(exported);
    if (base64 != fields[1])
        return {std::nullopt, "the key is not the base64 of a " + fields[0] + " key"};
    return {PublicKey{fields[0], base64, sha256_fingerprint(key.get()),
                      fields.size() > 2 ? fields[2] : ""},
            ""};
}

void SshKeyFile::CloseConnection::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

SshKeyFile::SshKeyFile(const std::filesystem::path& bbs_directory,
                       std::chrono::milliseconds busy_timeout)
    : path_(bbs_directory / file_name), busy_timeout_(busy_timeout) {}

void SshKeyFile::fail(const std::string& doing, int result) const {
    throw HostError(doing + ": " + sqlite_failure(db_.get(), result, file_name, busy_timeout_));
}

sqlite3* SshKeyFile::connection(bool create) {
    if (db_)
        return db_.get();
    const std::string shown = path_.string();
    struct stat status {};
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
        if (fd >= 0)
            ::close(fd);
        if (::lstat(path_.c_str(), &status) != 0)
            throw HostError("cannot read " + shown + ": " + std::strerror(errno));
    }
    if (S_ISLNK(status.st_mode))
        throw HostError(shown +
                        " is a symbolic link; the host keeps callers' keys only in a file of its "
                        "own");
    if (!S_ISREG(status.st_mode))
        throw HostError(shown + " is not a regular file");
    if ((status.st_mode & 022) != 0)
        throw HostError(shown + " can be written by others; the host trusts no key in it");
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
        set_up();
    } catch (...) {
        db_.reset();
        throw;
    }
    return raw;
}

void SshKeyFile::set_up() {
    sqlite3* db = db_.get();
    const std::string where = "cannot open " + path_.string();
    bool any_table = false;
    bool has_keys = false;
    {
        Statement list(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        int result = list.prepared();
        if (result == SQLITE_OK) {
            while ((result = list.step()) == SQLITE_ROW) {
                any_table = true;
                has_keys = has_keys || list.text(0) == "keys";
            }
            if (result == SQLITE_DONE)
                result = SQLITE_OK;
        }
        if ((result & 0xff) == SQLITE_NOTADB || (result & 0xff) == SQLITE_CORRUPT)
            throw HostError(path_.string() + " is not the host's file of SSH keys (" +
                            sqlite3_errmsg(db) + ")");
        if (result != SQLITE_OK)
            fail(where, result);
    }
    if (!any_table) {
        // Another process may be making the same empty file into a key file just now.
        const std::string create =
            std::string(
                "BEGIN IMMEDIATE; "
                "CREATE TABLE IF NOT EXISTS meta(name TEXT NOT NULL PRIMARY KEY, value NOT NULL) "
                "WITHOUT ROWID; "
                "INSERT OR IGNORE INTO meta VALUES ('format', '") +
            format_tag +
            "'); "
            "CREATE TABLE IF NOT EXISTS keys(user_id TEXT NOT NULL COLLATE NOCASE, "
            "key_type TEXT NOT NULL, key_base64 TEXT NOT NULL, fingerprint TEXT NOT NULL, "
            "comment TEXT NOT NULL, PRIMARY KEY(user_id, fingerprint)); "
            "COMMIT";
        int result = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
        if (result != SQLITE_OK) {
            std::string why = sqlite_failure(db, result, file_name, busy_timeout_);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw HostError(where + ": " + why);
        }
        return;
    }
    std::string format;
    {
        Statement read(db, "SELECT value FROM meta WHERE name = 'format'");
        if (read.prepared() == SQLITE_OK && read.step() == SQLITE_ROW)
            format = read.text(0);
    }
    if (format != format_tag || !has_keys)
        throw HostError(path_.string() +
                        " is an SQLite database but not the host's file of SSH keys");
}

bool SshKeyFile::add(const std::string& user_id, const PublicKey& key) {
    sqlite3* db = connection(true);
    Statement insert(db,
                     "INSERT OR IGNORE INTO keys(user_id, key_type, key_base64, fingerprint, "
                     "comment) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (insert.prepared() != SQLITE_OK)
        fail("cannot add a key to " + path_.string(), insert.prepared());
    insert.bind(1, user_id);
    insert.bind(2, key.type);
    insert.bind(3, key.base64);
    insert.bind(4, key.fingerprint);
    insert.bind(5, key.comment);
    if (int result = insert.step(); result != SQLITE_DONE)
        fail("cannot add a key to " + path_.string(), result);
    return sqlite3_changes(db) > 0;
}

bool SshKeyFile::remove(const std::string& user_id, const std::string& fingerprint) {
    sqlite3* db = connection(false);
    if (db == nullptr)
        return false;
    Statement erase(db, "DELETE FROM keys WHERE user_id = ?1 AND fingerprint = ?2");
    if (erase.prepared() != SQLITE_OK)
        fail("cannot remove a key from " + path_.string(), erase.prepared());
    erase.bind(1, user_id);
    erase.bind(2, fingerprint);
    if (int result = erase.step(); result != SQLITE_DONE)
        fail("cannot remove a key from " + path_.string(), result);
    return sqlite3_changes(db) > 0;
}

int SshKeyFile::remove_all(const std::string& user_id) {
    sqlite3* db = connection(false);
    if (db == nullptr)
        return 0;
    Statement erase(db, "DELETE FROM keys WHERE user_id = ?1");
    if (erase.prepared() != SQLITE_OK)
        fail("cannot remove keys from " + path_.string(), erase.prepared());
    erase.bind(1, user_id);
    if (int result = erase.step(); result != SQLITE_DONE)
        fail("cannot remove keys from " + path_.string(), result);
    return sqlite3_changes(db);
}

std::vector<PublicKey> SshKeyFile::keys_of(const std::string& user_id) {
    std::vector<PublicKey> keys;
    sqlite3* db = connection(false);
    if (db == nullptr)
        return keys;
    Statement find(db,
                   "SELECT key_type, key_base64, fingerprint, comment FROM keys WHERE user_id = ?1 "
                   "ORDER BY rowid");
    if (find.prepared() != SQLITE_OK)
        fail("cannot read " + path_.string(), find.prepared());
    find.bind(1, user_id);
    int result;
    while ((result = find.step()) == SQLITE_ROW)
        keys.push_back({find.text(0), find.text(1), find.text(2), find.text(3)});
    if (result != SQLITE_DONE)
        fail("cannot read " + path_.string(), result);
    return keys;
}

}  // namespace zantok::server
