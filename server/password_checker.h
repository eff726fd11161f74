// Checks callers' passwords on a thread of its own, so that a hash's work never holds up the
// board's loop; the answer comes back on the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <asio/io_context.hpp>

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

    // The checks read the credentials file and the account file of directory through connections
    // of the thread's own, waiting as long as busy_timeout for a file another process holds.
    PasswordChecker(asio::io_context& loop, std::filesystem::path directory,
                    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
    // Lets the check under way finish and drops the rest; their answers never come.
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker&) = delete;
    PasswordChecker& operator=(const PasswordChecker&) = delete;

    // Checks one password; done is called on the loop. Every check costs the same one hash and
    // the same look-up of the account, whatever it finds, so that how long the answer takes does
    // not tell a caller which it was. A check whose files cannot be read answers not_checked,
    // and error_text then says why first; a password that matches needs no account look-up (the
    // board's logon finds the account itself).
    void check(std::string user_id, std::string password, Answer done,
               std::function<void(std::string error)> error_text = {});

  private:
    struct Check {
        std::string user_id;
        std::string password;
        Answer done;
        std::function<void(std::string)> error_text;
    };
    void work();

    asio::io_context& loop_;
    std::filesystem::path directory_;
    std::chrono::milliseconds busy_timeout_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Check> checks_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace zantok::server
