// The timer that runs the host clock: real time, or rate host seconds for each real second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace zantok::server {

// Calls each_second once for every host second as it comes due: after n real seconds, n * rate
// host seconds have been called in all, however late the loop was (the calls catch up; none is
// skipped). Every call is made on the loop's thread.
class HostClockDriver {
  public:
    HostClockDriver(asio::io_context& loop, int rate, std::function<void()> each_second);

    void start();
    // No call comes after stop().
    void stop();
    int64_t host_seconds_run() const { return seconds_run_; }

  private:
    using Clock = std::chrono::steady_clock;
    void wait_for_next();
    void tick();

    asio::steady_timer timer_;
    int rate_;
    std::function<void()> each_second_;
    Clock::time_point started_{};
    int64_t seconds_run_ = 0;
    bool running_ = false;
};

}  // namespace zantok::server
