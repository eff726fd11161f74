// The host's channels: per-channel records, in-memory accounts and output.
#pragma once

namespace zantok {

class Runtime;

class Channels {
  public:
    explicit Channels(Runtime& runtime);
    ~Channels();
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

  private:
    Runtime& runtime_;
};

}  // namespace zantok
