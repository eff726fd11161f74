// The on-screen check at logon and logoff.
#pragma once

#include <cstdint>

namespace zantok {

// Slot 1: runs the check when option 6 is yes. Returns 0.
int16_t zantok_logon();
// Slot 5: runs the check when option 7 is yes. Returns 0.
int16_t zantok_logoff();
// Shows entry 22 and then entry 21 to the current user when their rules hold. Returns 0.
int16_t warn_current_user();

}  // namespace zantok
