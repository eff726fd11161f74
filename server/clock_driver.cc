// The timer that runs the host clock: real time, or rate host seconds for each real second.
#include "server/clock_driver.h"

#include <algorithm>
#include <utility>

namespace zantok::server {

namespace {
// A fast clock is run in steps of at least this much real time, several host seconds a step.
constexpr std::chrono::milliseconds shortest_step{10};
}  // namespace

HostClockDriver::HostClockDriver(asio::io_context& loop, int rate,
                                 std::function<void()> each_second)
    : timer_(loop), rate_(std::max(rate, 1)), each_second_(std::move(each_second)) {}

void HostClockDriver::start() {
    started_ = Clock::now();
    running_ = true;
    wait_for_next();
}

void HostClockDriver::stop() {
    running_ = false;
    timer_.cancel();
}

void HostClockDriver::wait_for_next() {
    const auto due =
        started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                       static_cast<double>(seconds_run_ + 1) / rate_));
    timer_.expires_at(std::max(due, Clock::now() + shortest_step));
    timer_.async_wait([this](const std::error_code& error) {
        if (!error && running_)
            tick();
    });
}

void HostClockDriver::tick() {
    const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
    const auto due = static_cast<int64_t>(elapsed * rate_);
    while (running_ && seconds_run_ < due) {
        ++seconds_run_;
        each_second_();
    }
    if (running_)
        wait_for_next();
}

}  // namespace zantok::server
