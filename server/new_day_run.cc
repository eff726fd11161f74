// The board's new day on a thread of its own: the walk over every account, and the wait for the
// files it writes, never hold up the callers' loop.
#include "server/new_day_run.h"

#include <chrono>
#include <exception>
#include <utility>

#include <asio/post.hpp>

#include "runtime/runtime.h"
#include "server/new_day.h"

namespace zantok::server {

NewDayRun::NewDayRun(asio::io_context& loop, std::filesystem::path directory, NightMoment moment,
                     std::chrono::milliseconds busy_timeout, std::function<void(Outcome)> done) {
    std::weak_ptr<bool> alive = alive_;
    worker_ = std::thread([&loop, directory = std::move(directory), moment = std::move(moment),
                           busy_timeout, done = std::move(done), alive]() mutable {
        Outcome outcome;
        // A transaction that has read and must then write is refused at once by SQLite when
        // another process writes, without the busy timeout's wait: the day is tried again here
        // for as long as the timeout says.
        const auto until = std::chrono::steady_clock::now() + busy_timeout;
        for (;;) {
            try {
                RuntimeOptions options;
                options.directory = directory;
                options.date = moment.date;
                options.time = moment.time;
                options.busy_timeout = busy_timeout;
                Runtime runtime(options);
                outcome.began = begin_new_day(runtime, moment);
                outcome.failure.clear();
                break;
            } catch (const std::exception& error) {
                outcome.failure = error.what();
            }
            if (alive.expired() || std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        asio::post(loop, [done = std::move(done), outcome = std::move(outcome), alive] {
            if (!alive.expired())
                done(outcome);
        });
    });
}

NewDayRun::~NewDayRun() {
    alive_.reset();
    worker_.join();
}

}  // namespace zantok::server
