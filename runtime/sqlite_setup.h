// How the host sets SQLite up for its process, before any connection is opened.
#pragma once

namespace zantok {

// Turns SQLite's count of its own memory off: every allocation SQLite makes would otherwise
// take a process-wide lock to keep the count, and a first night allocates for every letter.
// Nothing of the host reads the count. Only a process that has not used SQLite yet can change
// it: false when SQLite was in use already (it then counts, and works, as before).
bool set_up_sqlite_for_the_host();

}  // namespace zantok
