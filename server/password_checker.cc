// Checks callers' passwords on a thread of its own, so that a hash's work never holds up the
// board's loop; the answer comes back on the loop.
#include "server/password_checker.h"

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <sodium.h>
#include <asio/post.hpp>

#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "runtime/sqlite_failure.h"
#include "server/serve_limits.h"

namespace zantok::server {

// Every password the sysop can set is one a caller can type.
static_assert(Credentials::longest_password == max_line_length);

namespace {

// Whether a user-id is an account, read from the account file through a read-only connection of
// the checker's thread (the board's own connection belongs to the loop). The keyed file holds
// each account as a row of its table records, keyed by the user-id COLLATE NOCASE: SQLite's own
// NOCASE, whose order the host's collation keeps, so this connection reads the same index. Each
// read ends its statement, so that no lock is held between checks and no write of the board's
// waits for one.
class AccountFile {
  public:
    AccountFile(const std::filesystem::path& directory, std::chrono::milliseconds busy_timeout)
        : path_(directory / KeyedStore::account_file_name), busy_timeout_(busy_timeout) {
        sqlite3* raw = nullptr;
        const int result = sqlite3_open_v2(path_.c_str(), &raw,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
        db_.reset(raw);
        if (result != SQLITE_OK)
            throw HostError("cannot open " + path_.string() + ": " +
                            (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(result)));
        sqlite3_extended_result_codes(raw, 1);
        sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout_.count()));
    }

    bool has_account(const std::string& user_id) {
        sqlite3_stmt* raw = nullptr;
        int result = sqlite3_prepare_v2(db_.get(), "SELECT 1 FROM records WHERE key = ?1", -1, &raw,
                                        nullptr);
        std::unique_ptr<sqlite3_stmt, Finalize> read(raw);
        if (result == SQLITE_OK) {
            sqlite3_bind_text(raw, 1, user_id.data(), static_cast<int>(user_id.size()),
                              SQLITE_STATIC);
            result = sqlite3_step(raw);
        }
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        throw HostError(
            "cannot tell whether \"" + user_id + "\" is an account: " +
            sqlite_failure(db_.get(), result, KeyedStore::account_file_name, busy_timeout_));
    }

  private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };

    std::filesystem::path path_;
    std::chrono::milliseconds busy_timeout_;
    std::unique_ptr<sqlite3, Close> db_;
};

// is_account is nothing when the account file could not be read.
PasswordChecker::Verdict verdict_of(PasswordCheck found, std::optional<bool> is_account) {
    using Verdict = PasswordChecker::Verdict;
    if (found == PasswordCheck::matches)
        return Verdict::matches;
    if (!is_account)
        return Verdict::not_checked;
    if (!*is_account)
        return Verdict::unknown_user_id;
    return found == PasswordCheck::no_password ? Verdict::no_password : Verdict::wrong_password;
}

}  // namespace

PasswordChecker::PasswordChecker(asio::io_context& loop, std::filesystem::path directory,
                                 std::chrono::milliseconds busy_timeout)
    : loop_(loop),
      directory_(std::move(directory)),
      busy_timeout_(busy_timeout),
      worker_([this] { work(); }) {}

PasswordChecker::~PasswordChecker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        checks_.clear();
    }
    wake_.notify_one();
    worker_.join();
}

void PasswordChecker::check(std::string user_id, std::string password, Answer done,
                            std::function<void(std::string)> error_text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        checks_.push_back(
            {std::move(user_id), std::move(password), std::move(done), std::move(error_text)});
    }
    wake_.notify_one();
}

void PasswordChecker::work() {
    std::optional<Credentials> credentials;
    std::optional<AccountFile> accounts;
    for (;;) {
        Check next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !checks_.empty(); });
            if (stopping_)
                return;
            next = std::move(checks_.front());
            checks_.pop_front();
        }
        Verdict verdict = Verdict::not_checked;
        std::string failure;
        try {
            if (!credentials)
                credentials.emplace(directory_, busy_timeout_);
            const PasswordCheck found = credentials->check(next.user_id, next.password);
            // Looked up whatever the password was found to be, so that every check does the
            // same work.
            std::optional<bool> is_account;
            try {
                if (!accounts)
                    accounts.emplace(directory_, busy_timeout_);
                is_account = accounts->has_account(next.user_id);
            } catch (const std::exception& error) {
                accounts.reset();
                if (found != PasswordCheck::matches)
                    failure = error.what();
            }
            verdict = verdict_of(found, is_account);
        } catch (const std::exception& error) {
            failure = error.what();
            credentials.reset();
        }
        // The password is not needed any more; its bytes do not stay in freed memory.
        sodium_memzero(next.password.data(), next.password.size());
        asio::post(loop_, [done = std::move(next.done), error_text = std::move(next.error_text),
                           verdict, failure = std::move(failure)] {
            if (!failure.empty() && error_text)
                error_text(failure);
            done(verdict);
        });
    }
}

}  // namespace zantok::server
