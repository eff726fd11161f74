// The host clock: today and now, and the routines scheduled on it.
#pragma once

namespace zantok {

class Runtime;

class HostClock {
  public:
    explicit HostClock(Runtime& runtime);
    ~HostClock();
    HostClock(const HostClock&) = delete;
    HostClock& operator=(const HostClock&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok
