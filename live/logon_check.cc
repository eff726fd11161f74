// Placeholder until this routine group is built.
#include "live/logon_check.h"

namespace zantok {

int16_t zantok_logon() {
    return 0;
}
int16_t zantok_logoff() {
    return 0;
}
int16_t warn_current_user() {
    return 0;
}

}  // namespace zantok
