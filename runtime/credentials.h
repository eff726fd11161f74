// The host's credentials file passwords.dat: the logon password of each user, kept as a hash.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/private_database.h"

namespace zantok {

// What passwords.dat says of a password given for a user-id.
enum class PasswordCheck {
    matches,
    wrong_password,
    // The file holds no password for the user-id (it does not know whether the user-id is an
    // account).
    no_password,
};

// One user's new password in a batch of set_passwords.
struct NewPassword {
    std::string user_id;
    std::string password;
};

// passwords.dat in the BBS directory is an SQLite database of its own, apart from the keyed files
// (so it is in no account record, no export and no night), holding one Argon2id hash per user-id
// in libsodium's string form ("$argon2id$v=19$m=65536,t=2,p=1$..."); the password itself is
// stored nowhere. User-ids compare without regard to ASCII letter case, as the keyed files
// compare their keys. The file is made, and kept, readable by its owner only (mode 0600), and
// SQLite gives its journal the same mode; it is refused when it is a symbolic link or not such a
// database. It is created by the first set_password: a BBS without it has no passwords.
//
// Every change, a batch of many users' passwords too, is one SQLite transaction of its own,
// committed before the call returns. A file
// locked by another process is waited for as long as busy_timeout. Every failure is a HostError
// naming the file and the reason.
class Credentials {
  public:
    static constexpr const char* file_name = "passwords.dat";
    // The longest password a caller can type, in characters (UTF-8, one to four bytes each): a
    // line of input holds at most 79.
    static constexpr size_t longest_password = 79;

    explicit Credentials(const std::filesystem::path& bbs_directory,
                         std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    bool has_password(const std::string& user_id);
    // Whether password is user_id's. Every answer costs the same one hash: a user-id without a
    // password is checked against a dummy made with the same limits, so that how long the answer
    // takes does not tell which user-ids have passwords.
    PasswordCheck check(const std::string& user_id, const std::string& password);
    // Whether password is the one the stored hash was made from; the hash is libsodium's string
    // form. A HostError when the hash cannot be read.
    using HashCheck =
        std::function<bool(const std::string& stored_hash, const std::string& password)>;
    // The same, the hash compared by matches (a checker that keeps its work area, say); the
    // dummy of a user-id without a password goes to it too.
    PasswordCheck check(const std::string& user_id, const std::string& password,
                        const HashCheck& matches);
    // True when check says the password matches.
    bool verify(const std::string& user_id, const std::string& password);
    // Stores the hash of password (Argon2id, libsodium's interactive limits: 2 passes over
    // 64 MiB) in place of user_id's old one. The caller has checked that user_id is an account;
    // a password that password_problem refuses is a HostError.
    void set_password(const std::string& user_id, const std::string& password);
    // Stores every password of batch as set_password does, in one transaction: all of them or,
    // when one is refused or the file cannot be written, none, and the file is left as it was
    // (not even made). Every password is hashed before the file is locked for writing, so that
    // logons wait for the writes alone. The caller has checked that every user-id is an
    // account; what batch_problems finds is a HostError naming every problem. An empty batch
    // changes nothing.
    void set_passwords(const std::vector<NewPassword>& batch);
    // Why batch cannot be stored, one text per problem in the order of the batch, each naming
    // its entry by place (1 for the first) and user-id: an empty user-id, a password that
    // password_problem refuses, a user-id given again (ignoring ASCII letter case, as the file
    // compares them). Empty when it can.
    static std::vector<std::string> batch_problems(const std::vector<NewPassword>& batch);
    // Removes user_id's password; false when it had none.
    bool clear_password(const std::string& user_id);

    // Why password cannot be a logon password, or nothing when it can: it is empty, longer than
    // a caller can type, holds bytes that are not UTF-8 or a control character (C0, DEL, C1),
    // which the logon prompt does not take.
    static std::optional<std::string> password_problem(const std::string& password);

    const std::filesystem::path& path() const { return database_.path(); }

  private:
    std::optional<std::string> stored_hash(const std::string& user_id);

    PrivateDatabase database_;
};

}  // namespace zantok
