// Placeholder until this routine group is built.
#include "nightly/scan.h"

namespace zantok {

void zantok_nightly() {}

}  // namespace zantok
