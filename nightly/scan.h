// The nightly routine: walks every account and sends the due warning letters.
#pragma once

namespace zantok {

// Slot 7 of the ModuleRecord.
void zantok_nightly();

}  // namespace zantok
