// Placeholder until this routine group is built.
#include "assess/ledger.h"

namespace zantok {

uint8_t ledger_entry[ledger_layout::size];
void reconcile_ledger() {}
void record_warning() {}
void reset_ledger_state() {}

}  // namespace zantok
