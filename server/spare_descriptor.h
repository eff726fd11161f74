// A file descriptor kept in reserve, so that a door out of descriptors can still accept the call
// that waits, tell it the lines are busy and close it, instead of finding it there again at once.
#pragma once

#include <string_view>

namespace zantok::server {

class SpareDescriptor {
  public:
    // Opens /dev/null as the reserve; a reserve that cannot be opened is tried again at turn_away.
    SpareDescriptor();
    ~SpareDescriptor();
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Lets the reserve go, accepts one call waiting on listening (a socket that does not block),
    // sends it words (as far as they go at once) and closes it, then takes the reserve again.
    void turn_away(int listening, std::string_view words);

  private:
    void reserve();

    int fd_ = -1;
};

}  // namespace zantok::server
