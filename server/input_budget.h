// How much input a caller may send: a burst, and an allowance that comes back with time.
#pragma once

#include <chrono>
#include <cstddef>

namespace zantok::server {

// A token bucket: it starts full at burst bytes and refills at per_second bytes a second, never
// beyond burst. A caller whose input does not fit what is left floods the line.
class InputBudget {
  public:
    using Clock = std::chrono::steady_clock;

    InputBudget(size_t burst, size_t per_second, Clock::time_point start);
    // Takes bytes from the budget as of now; false (and nothing taken) when they do not fit.
    bool spend(size_t bytes, Clock::time_point now);

  private:
    double burst_;
    double per_second_;
    double left_;
    Clock::time_point last_;
};

}  // namespace zantok::server
