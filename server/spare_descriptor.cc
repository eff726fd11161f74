// A file descriptor kept in reserve, so that a door out of descriptors can still accept the call
// that waits, tell it the lines are busy and close it, instead of finding it there again at once.
#include "server/spare_descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zantok::server {

SpareDescriptor::SpareDescriptor() {
    reserve();
}

SpareDescriptor::~SpareDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

void SpareDescriptor::reserve() {
    if (fd_ < 0)
        fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void SpareDescriptor::turn_away(int listening, std::string_view words) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const int caller = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (caller >= 0) {
        // A caller whose side cannot take the words at once misses them: the line is not kept.
        [[maybe_unused]] const ssize_t sent =
            ::send(caller, words.data(), words.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(caller);
    }
    reserve();
}

}  // namespace zantok::server
