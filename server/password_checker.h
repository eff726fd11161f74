// Checks callers' passwords on a thread of its own, so that a hash's work never holds up the
// board's loop; the answer comes back on the loop.
#pragma once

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
    // done(true) when the user-id has a password and it is this one.
    using Answer = std::function<void(bool matches)>;

    // The checks read the credentials file of directory through a connection of the thread's own.
    PasswordChecker(asio::io_context& loop, std::filesystem::path directory);
    // Lets the check under way finish and drops the rest; their answers never come.
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker&) = delete;
    PasswordChecker& operator=(const PasswordChecker&) = delete;

    // Checks one password; done is called on the loop. A check that fails (the credentials file
    // cannot be read) answers false, and error_text then says why.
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
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Check> checks_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace zantok::server
