// Checks callers' passwords on a small pool of threads, so that a hash's work never holds up the
// board's loop, one address's flood does not hold up another's logon, and guesses wait as the
// logon limits say; the answer comes back on the loop.
#include "server/password_checker.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include <sodium.h>
#include <asio/post.hpp>

#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "runtime/sqlite_failure.h"
#include "server/argon2_verifier.h"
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

// The board's own check: passwords.dat through a connection of the thread's, the hash computed
// in the thread's kept work area, and the account file.
class StoredPasswords final : public PasswordChecker::Verifier {
  public:
    StoredPasswords(std::filesystem::path directory, std::chrono::milliseconds busy_timeout)
        : directory_(std::move(directory)), busy_timeout_(busy_timeout) {}

    PasswordChecker::Verdict check(const std::string& user_id, const std::string& password,
                                   std::string& failure) override {
        try {
            if (!credentials_)
                credentials_.emplace(directory_, busy_timeout_);
            const PasswordCheck found = credentials_->check(
                user_id, password, [this](const std::string& hash, const std::string& typed) {
                    return hash_check_.matches(hash, typed);
                });
            // Looked up whatever the password was found to be, so that every check does the
            // same work.
            std::optional<bool> is_account;
            try {
                if (!accounts_)
                    accounts_.emplace(directory_, busy_timeout_);
                is_account = accounts_->has_account(user_id);
            } catch (const std::exception& error) {
                accounts_.reset();
                if (found != PasswordCheck::matches)
                    failure = error.what();
            }
            return verdict_of(found, is_account);
        } catch (const std::exception& error) {
            failure = error.what();
            credentials_.reset();
            return PasswordChecker::Verdict::not_checked;
        }
    }

  private:
    std::filesystem::path directory_;
    std::chrono::milliseconds busy_timeout_;
    std::optional<Credentials> credentials_;
    std::optional<AccountFile> accounts_;
    Argon2Verifier hash_check_;
};

LogonLimits::Outcome outcome_of(PasswordChecker::Verdict verdict) {
    using Verdict = PasswordChecker::Verdict;
    switch (verdict) {
        case Verdict::matches:
            return LogonLimits::Outcome::succeeded;
        case Verdict::unknown_user_id:
        case Verdict::no_password:
        case Verdict::wrong_password:
            return LogonLimits::Outcome::failed;
        case Verdict::not_checked:
            break;
    }
    // A file the host could not read is no guess of the caller's.
    return LogonLimits::Outcome::not_counted;
}

}  // namespace

PasswordChecker::PasswordChecker(asio::io_context& loop, std::filesystem::path directory,
                                 std::chrono::milliseconds busy_timeout)
    : PasswordChecker(
          loop,
          [directory = std::move(directory), busy_timeout] {
              return std::make_unique<StoredPasswords>(directory, busy_timeout);
          },
          pool_size()) {}

PasswordChecker::PasswordChecker(asio::io_context& loop, VerifierMaker make_verifier,
                                 unsigned threads, LogonLimits::Clock clock,
                                 LogonLimits::Rules rules)
    : loop_(loop), clock_(clock), limits_(std::move(clock), rules) {
    threads = std::max(threads, 1u);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back([this, make_verifier] { work(make_verifier); });
}

PasswordChecker::~PasswordChecker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& [address, checks] : queues_)
            for (Check& dropped : checks)
                sodium_memzero(dropped.password.data(), dropped.password.size());
        queues_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

unsigned PasswordChecker::pool_size() {
    if (const char* given = std::getenv("ZANTOK_PASSWORD_THREADS")) {
        const unsigned long wanted = std::strtoul(given, nullptr, 10);
        if (wanted >= 1 && wanted <= most_password_threads)
            return static_cast<unsigned>(wanted);
    }
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, most_password_threads);
}

std::string PasswordChecker::address_without_port(const std::string& address) {
    if (!address.empty() && address.front() == '[') {
        const size_t end = address.find(']');
        return end == std::string::npos ? address : address.substr(1, end - 1);
    }
    const size_t colon = address.find(':');
    // One colon parts an IPv4 address from its port; more are an IPv6 address without one.
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos)
        return address;
    return address.substr(0, colon);
}

void PasswordChecker::on_hold_off(std::function<void(const LogonHoldOff&)> told) {
    *told_ = std::move(told);
}

void PasswordChecker::check(std::string user_id, std::string password, Answer done,
                            ErrorText error_text) {
    check(std::move(user_id), std::move(password), std::string(), std::move(done),
          std::move(error_text));
}

void PasswordChecker::check(std::string user_id, std::string password, std::string address,
                            Answer done, ErrorText error_text, std::weak_ptr<const void> caller) {
    address = address_without_port(address);
    // An empty weak pointer is expired too: only one that pointed at someone is looked at.
    const std::weak_ptr<const void> nobody;
    const bool has_caller = caller.owner_before(nobody) || nobody.owner_before(caller);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_[address].push_back({std::move(user_id), std::move(password), address,
                                    std::move(done), std::move(error_text), std::move(caller),
                                    has_caller});
    }
    wake_.notify_one();
}

bool PasswordChecker::next_check(Check& next, std::optional<LogonLimits::TimePoint>& wake_at) {
    for (auto queue = queues_.begin(); queue != queues_.end();) {
        std::erase_if(queue->second, [](Check& waiting) {
            if (!waiting.has_caller || !waiting.caller.expired())
                return false;
            sodium_memzero(waiting.password.data(), waiting.password.size());
            return true;
        });
        queue = queue->second.empty() ? queues_.erase(queue) : std::next(queue);
    }
    std::vector<LogonHoldOff> held_off;
    bool found = false;
    if (!queues_.empty()) {
        // The queue after the one served last, round to it again.
        auto first = queues_.upper_bound(served_last_);
        if (first == queues_.end())
            first = queues_.begin();
        auto queue = first;
        do {
            std::deque<Check>& checks = queue->second;
            for (auto at = checks.begin(); at != checks.end(); ++at) {
                LogonLimits::Start start = limits_.may_start(at->user_id, at->address);
                for (LogonHoldOff& told : start.held_off) held_off.push_back(std::move(told));
                if (start.now) {
                    next = std::move(*at);
                    checks.erase(at);
                    found = true;
                    break;
                }
                if (start.not_before)
                    wake_at = std::min(wake_at.value_or(*start.not_before), *start.not_before);
            }
            if (found) {
                served_last_ = queue->first;
                if (checks.empty())
                    queues_.erase(queue);
                break;
            }
            if (++queue == queues_.end())
                queue = queues_.begin();
        } while (queue != first);
    }
    if (found)
        limits_.started(next.user_id, next.address);
    tell_held_off(std::move(held_off));
    return found;
}

void PasswordChecker::tell_held_off(std::vector<LogonHoldOff> held_off) {
    if (held_off.empty())
        return;
    asio::post(loop_, [told = told_, held_off = std::move(held_off)] {
        if (*told)
            for (const LogonHoldOff& one : held_off) (*told)(one);
    });
}

void PasswordChecker::work(const VerifierMaker& make_verifier) {
    std::unique_ptr<Verifier> verifier;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        Check next;
        std::optional<LogonLimits::TimePoint> wake_at;
        if (!next_check(next, wake_at)) {
            // Timed on the limits' own clock, and looked at again at least each second.
            if (wake_at)
                wake_.wait_for(lock, std::clamp<std::chrono::steady_clock::duration>(
                                         *wake_at - clock_(), std::chrono::milliseconds(1),
                                         std::chrono::seconds(1)));
            else
                wake_.wait(lock);
            continue;
        }
        lock.unlock();
        Verdict verdict = Verdict::not_checked;
        std::string failure;
        try {
            if (!verifier)
                verifier = make_verifier();
            verdict = verifier->check(next.user_id, next.password, failure);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // The password is not needed any more; its bytes do not stay in freed memory.
        sodium_memzero(next.password.data(), next.password.size());
        asio::post(loop_, [done = std::move(next.done), error_text = std::move(next.error_text),
                           verdict, failure = std::move(failure)] {
            if (!failure.empty() && error_text)
                error_text(failure);
            done(verdict);
        });
        lock.lock();
        limits_.finished(next.user_id, next.address, outcome_of(verdict));
        // What waited for this check, on its user-id or its address, may start now.
        wake_.notify_all();
    }
}

}  // namespace zantok::server
