// A check run in a forked child process, for what only another process may do or see.
#pragma once

#include <functional>

namespace zantok::testing {

// Runs body in a child forked from this process and waits for it: the child's exit status, 0
// when body returned true, 1 when it returned false, -1 when the child did not exit.
int in_child(const std::function<bool()>& body);

}  // namespace zantok::testing
