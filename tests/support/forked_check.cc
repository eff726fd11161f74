// A check run in a forked child process, for what only another process may do or see.
#include "tests/support/forked_check.h"

#include <sys/wait.h>
#include <unistd.h>

namespace zantok::testing {

int in_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zantok::testing
