// Placeholder until this routine group is built.
#include "assess/rules.h"

namespace zantok {

int16_t credit_rule() {
    return 0;
}
int16_t day_rule() {
    return 0;
}

}  // namespace zantok
