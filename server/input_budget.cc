// How much input a caller may send: a burst, and an allowance that comes back with time.
#include "server/input_budget.h"

#include <algorithm>

namespace zantok::server {

InputBudget::InputBudget(size_t burst, size_t per_second, Clock::time_point start)
    : burst_(static_cast<double>(burst)),
      per_second_(static_cast<double>(per_second)),
      left_(static_cast<double>(burst)),
      last_(start) {}

bool InputBudget::spend(size_t bytes, Clock::time_point now) {
    if (now > last_) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        left_ = std::min(burst_, left_ + seconds * per_second_);
        last_ = now;
    }
    const double wanted = static_cast<double>(bytes);
    if (wanted > left_)
        return false;
    left_ -= wanted;
    return true;
}

}  // namespace zantok::server
