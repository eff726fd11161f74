// keys.dat: the SSH public keys each user may log on with through the board's SSH door, and the
// reading of an OpenSSH public key line.
#include "server/ssh_key_file.h"

#include <sqlite3.h>

#include "runtime/host_error.h"
#include "runtime/private_database.h"
#include "server/ssh_handles.h"

namespace zantok::server {

namespace {

// keys.dat as a private database of the host's.
const PrivateDatabaseKind key_file{
    .file_name = SshKeyFile::file_name,
    .what = "the host's file of SSH keys",
    .link_refused = "the host keeps callers' keys only in a file of its own",
    .format_tag = "zantok-ssh-keys-1",
    .main_table = "keys",
    .tables =
        "CREATE TABLE IF NOT EXISTS keys(user_id TEXT NOT NULL COLLATE NOCASE, "
        "key_type TEXT NOT NULL, key_base64 TEXT NOT NULL, fingerprint TEXT NOT NULL, "
        "comment TEXT NOT NULL, PRIMARY KEY(user_id, fingerprint));",
    .writable_by_others_refused = "can be written by others; the host trusts no key in it",
    .secure_delete = false,
    .make_private = false,
};

// Splits a line into at most three fields: type, base64 and comment. "ssh-ed25519 AAAA  me at
// home" gives "ssh-ed25519", "AAAA" and "me at home". A blank line gives none and a lone word
// gives one, so callers must check the size before they index.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t at = 0;
    while (fields.size() < 2) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return fields;
        // On the line's last word end is npos, and substr cuts the huge length down to what is
        // left. The test below must then leave before the next search starts from npos.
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

// The list of types is libssh's own, so a type it cannot read is refused before its base64 is
// looked at.
bool is_key_type_name(const std::string& name) {
    return ssh_key_type_from_name(name.c_str()) != SSH_KEYTYPE_UNKNOWN;
}

}  // namespace

// Goes from the line's shape to the key itself, and the first check that fails gives the reason.
// The result holds either a key and an empty problem, or no key and a problem to show the user.
ReadKey read_public_key_line(const std::string& line) {
    if (line.starts_with("-----BEGIN"))
        return {std::nullopt,
                "this is a private key; give the public key, the .pub file beside it"};
    std::vector<std::string> fields = fields_of(line);
    if (fields.empty())
        return {std::nullopt, "no key on this line"};
    if (fields.size() < 2 || !is_key_type_name(fields[0])) {
        // A known type in second place means that something stands before the key: "no-pty
        // ssh-ed25519 AAAA" has "no-pty" as its first field, and the message quotes it.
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
    // The handle holds the key from here on, so the returns below need not free it.
    SshKey key(raw);
    // The blob names its own type inside, apart from the word before it on the line; the two must
    // agree, since the word is what gets stored as the type.
    if (ssh_key_type(key.get()) != type)
        return {std::nullopt, "the key is not a " + fields[0] + " key"};
    char* exported = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &exported) != SSH_OK)
        return {std::nullopt, "the key cannot be read back"};
    // The text is libssh's allocation: it is copied first, then given back through libssh's own
    // function.
    std::string base64(exported);
    ssh_string_free_char(exported);
    // A decoder may accept text that is not the exact encoding of the key it yields. Writing the
    // key out again and comparing makes sure that the stored base64 is both what the user gave and
    // what libssh writes for this key.
    if (base64 != fields[1])
        return {std::nullopt, "the key is not the base64 of a " + fields[0] + " key"};
    return {PublicKey{fields[0], base64, sha256_fingerprint(key.get()),
                      fields.size() > 2 ? fields[2] : ""},
            ""};
}

SshKeyFile::SshKeyFile(const std::filesystem::path& bbs_directory,
                       std::chrono::milliseconds busy_timeout)
    : database_(bbs_directory, key_file, busy_timeout) {}

// The primary key (user_id, fingerprint) finds the duplicates, not a query beforehand. As user_id
// is NOCASE, a key held by ALICE is not added again for alice; the row there stays as it was, its
// old comment included, even when the new one differs.
bool SshKeyFile::add(const std::string& user_id, const PublicKey& key) {
    // True lets the file be made; the other methods pass false and take a null connection to mean
    // that there are no keys yet.
    sqlite3* db = database_.connection(true);
    SqliteStatement insert(db,
                           "INSERT OR IGNORE INTO keys(user_id, key_type, key_base64, fingerprint, "
                           "comment) VALUES (?1, ?2, ?3, ?4, ?5)");
    // The code goes straight on after fail(), here and below, so it relies on fail() throwing.
    if (insert.prepared() != SQLITE_OK)
        database_.fail("cannot add a key to " + database_.path().string(), insert.prepared());
    insert.bind(1, user_id);
    insert.bind(2, key.type);
    insert.bind(3, key.base64);
    insert.bind(4, key.fingerprint);
    insert.bind(5, key.comment);
    if (int result = insert.step(); result != SQLITE_DONE)
        database_.fail("cannot add a key to " + database_.path().string(), result);
    // An ignored insert changes 0 rows, a new key 1. The count is that of the connection's latest
    // change, so it must be read before another statement changes anything.
    return sqlite3_changes(db) > 0;
}

bool SshKeyFile::remove(const std::string& user_id, const std::string& fingerprint) {
    sqlite3* db = database_.connection(false);
    if (db == nullptr)
        return false;
    // The comparison takes the column's NOCASE for the user-id, while the fingerprint must match
    // letter for letter. The pair is the primary key, so at most one row goes.
    SqliteStatement erase(db, "DELETE FROM keys WHERE user_id = ?1 AND fingerprint = ?2");
    if (erase.prepared() != SQLITE_OK)
        database_.fail("cannot remove a key from " + database_.path().string(), erase.prepared());
    erase.bind(1, user_id);
    erase.bind(2, fingerprint);
    if (int result = erase.step(); result != SQLITE_DONE)
        database_.fail("cannot remove a key from " + database_.path().string(), result);
    return sqlite3_changes(db) > 0;
}

int SshKeyFile::remove_all(const std::string& user_id) {
    sqlite3* db = database_.connection(false);
    if (db == nullptr)
        return 0;
    SqliteStatement erase(db, "DELETE FROM keys WHERE user_id = ?1");
    if (erase.prepared() != SQLITE_OK)
        database_.fail("cannot remove keys from " + database_.path().string(), erase.prepared());
    erase.bind(1, user_id);
    if (int result = erase.step(); result != SQLITE_DONE)
        database_.fail("cannot remove keys from " + database_.path().string(), result);
    return sqlite3_changes(db);
}

std::vector<PublicKey> SshKeyFile::keys_of(const std::string& user_id) {
    std::vector<PublicKey> keys;
    sqlite3* db = database_.connection(false);
    if (db == nullptr)
        return keys;
    // A new row gets a rowid above the largest there, so this order is the order of adding;
    // without it SQLite could return the rows in the order of an index.
    SqliteStatement find(
        db,
        "SELECT key_type, key_base64, fingerprint, comment FROM keys WHERE user_id = ?1 "
        "ORDER BY rowid");
    if (find.prepared() != SQLITE_OK)
        database_.fail("cannot read " + database_.path().string(), find.prepared());
    find.bind(1, user_id);
    int result;
    while ((result = find.step()) == SQLITE_ROW)
        keys.push_back({find.text(0), find.text(1), find.text(2), find.text(3)});
    // The loop ends on errors as well as at the end of the rows. Without this check a read that
    // broke off would pass for a shorter list of keys.
    if (result != SQLITE_DONE)
        database_.fail("cannot read " + database_.path().string(), result);
    return keys;
}

}  // namespace zantok::server
