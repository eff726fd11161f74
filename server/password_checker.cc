// Checks callers' passwords on a thread of its own, so that a hash's work never holds up the
// board's loop; the answer comes back on the loop.
#include "server/password_checker.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <sodium.h>
#include <asio/post.hpp>

#include "runtime/credentials.h"

namespace zantok::server {

PasswordChecker::PasswordChecker(asio::io_context& loop, std::filesystem::path directory)
    : loop_(loop), directory_(std::move(directory)), worker_([this] { work(); }) {}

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
        bool matches = false;
        std::string failure;
        try {
            if (!credentials)
                credentials.emplace(directory_);
            matches = credentials->verify(next.user_id, next.password);
        } catch (const std::exception& error) {
            failure = error.what();
            credentials.reset();
        }
        // The password is not needed any more; its bytes do not stay in freed memory.
        sodium_memzero(next.password.data(), next.password.size());
        asio::post(loop_, [done = std::move(next.done), error_text = std::move(next.error_text),
                           matches, failure = std::move(failure)] {
            if (!failure.empty() && error_text)
                error_text(failure);
            done(matches);
        });
    }
}

}  // namespace zantok::server
