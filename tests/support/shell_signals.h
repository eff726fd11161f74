// A child started as a shell starts it: with SIGPIPE at its default, which kills, whatever the
// test process itself ignores.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace zantok::testing {

// Initialises attributes for posix_spawn so that the child has SIGPIPE at its default; the caller
// destroys them (posix_spawnattr_destroy) once the child is started.
inline void init_spawn_as_a_shell_would(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
}

}  // namespace zantok::testing
