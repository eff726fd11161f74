// The board's new day on a thread of its own: the walk over every account, and the wait for the
// files it writes, never hold up the callers' loop.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <asio/io_context.hpp>

#include "runtime/kept_nights.h"

namespace zantok::server {

// Begins the day of moment's date (begin_new_day) on a connection of the thread's own, with the
// patience of a sysop's command (busy_timeout), since no caller waits for it; done comes on the
// loop.
class NewDayRun {
  public:
    struct Outcome {
        bool began = false;   // the day began now (false: it had begun already, or it failed)
        std::string failure;  // why it cannot begin, when it failed
    };

    NewDayRun(asio::io_context& loop, std::filesystem::path directory, NightMoment moment,
              std::chrono::milliseconds busy_timeout, std::function<void(Outcome)> done);
    // Waits for the day's transaction to end; done does not come after this.
    ~NewDayRun();
    NewDayRun(const NewDayRun&) = delete;
    NewDayRun& operator=(const NewDayRun&) = delete;

  private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::thread worker_;
};

}  // namespace zantok::server
