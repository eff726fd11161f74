// Checks callers' passwords on a small pool of threads, so that a hash's work never holds up the
// board's loop, one address's flood does not hold up another's logon, and guesses wait as the
// logon limits say; the answer comes back on the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "server/logon_limits.h"

namespace zantok::server {

class PasswordChecker {
  public:
    // What a check found. A caller hears one answer for every one but matches; the sysop is told
    // which it was.
    enum class Verdict {
        matches,          // the user-id has a password and it is this one
        unknown_user_id,  // there is no account of the user-id
        no_password,      // the account has no password
        wrong_password,   // the account has a password and it is another
        not_checked,      // a file the check needs cannot be read (error_text says why)
    };
    using Answer = std::function<void(Verdict verdict)>;
    using ErrorText = std::function<void(std::string error)>;

    // What one thread of the pool checks with: made on that thread and kept for its life, so
    // that its connections and its hash's work area serve every check it does. failure says why
    // when the verdict is not_checked, or why the account file could not be read.
    class Verifier {
      public:
        virtual ~Verifier() = default;
        virtual Verdict check(const std::string& user_id, const std::string& password,
                              std::string& failure) = 0;
    };
    using VerifierMaker = std::function<std::unique_ptr<Verifier>()>;

    // The checks read the credentials file and the account file of directory through connections
    // of each thread's own, waiting as long as busy_timeout for a file another process holds.
    // The pool has pool_size() threads.
    PasswordChecker(asio::io_context& loop, std::filesystem::path directory,
                    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
    // Checks with what make_verifier makes, on threads threads (at least one), the limits
    // counted on clock with rules.
    PasswordChecker(asio::io_context& loop, VerifierMaker make_verifier, unsigned threads,
                    LogonLimits::Clock clock = std::chrono::steady_clock::now,
                    LogonLimits::Rules rules = LogonLimits::serve_rules());
    // Lets the checks under way finish and drops the rest; their answers never come.
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker&) = delete;
    PasswordChecker& operator=(const PasswordChecker&) = delete;

    // Half the cores, at least one and at most most_password_threads. ZANTOK_PASSWORD_THREADS,
    // a number in the same bounds, says otherwise (for measuring one thread against the pool).
    static unsigned pool_size();
    unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

    // Checks one password; done is called on the loop. Every check costs the same one hash and
    // the same look-up of the account, whatever it finds, so that how long the answer takes does
    // not tell a caller which it was. A check whose files cannot be read answers not_checked,
    // and error_text then says why first; a password that matches needs no account look-up (the
    // board's logon finds the account itself).
    //
    // address is the caller's, with or without its port ("127.0.0.1:40312", "[::1]:40312"):
    // the checks of each address wait in a queue of its own, the queues served in turn, and its
    // failures are counted against it. A check may wait before it starts, as the logon limits
    // say; meanwhile it holds no thread. Without an address, only the user-id's failures count.
    //
    // caller, when given, is whoever waits for the answer (the caller's line): a check whose
    // caller has gone before it starts is dropped, neither hashed nor counted, so that the
    // checks of lines that hung up do not keep the others waiting.
    void check(std::string user_id, std::string password, std::string address, Answer done,
               ErrorText error_text = {}, std::weak_ptr<const void> caller = {});
    void check(std::string user_id, std::string password, Answer done, ErrorText error_text = {});

    // Told on the loop, once per spell, when a user-id or an address begins to be held off.
    void on_hold_off(std::function<void(const LogonHoldOff&)> told);

    // The address of "host:port" without its port.
    static std::string address_without_port(const std::string& address);

  private:
    struct Check {
        std::string user_id;
        std::string password;
        std::string address;
        Answer done;
        ErrorText error_text;
        std::weak_ptr<const void> caller;
        bool has_caller = false;
    };
    void work(const VerifierMaker& make_verifier);
    // The next check that may start, taken from its queue (the queues in turn after the one
    // served last); false when none may, with the earliest moment one could in wake_at.
    bool next_check(Check& next, std::optional<LogonLimits::TimePoint>& wake_at);
    void tell_held_off(std::vector<LogonHoldOff> held_off);

    asio::io_context& loop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // By address; a queue that empties goes.
    std::map<std::string, std::deque<Check>> queues_;
    std::string served_last_;
    LogonLimits::Clock clock_;
    LogonLimits limits_;
    bool stopping_ = false;
    // Used on the loop only; shared with the notices posted to it.
    std::shared_ptr<std::function<void(const LogonHoldOff&)>> told_ =
        std::make_shared<std::function<void(const LogonHoldOff&)>>();
    std::vector<std::thread> workers_;
};

}  // namespace zantok::server
