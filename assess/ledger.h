// The warned-users ledger zantok.dat: who has been sent a letter for the current spell.
#pragma once

#include <cstdint>

#include "host/record_layout.h"

namespace zantok {

extern uint8_t ledger_entry[ledger_layout::size];

// Forgets the snapshot user's entry when the class changed or the days or credits rose again.
void reconcile_ledger();
// Sends the letter and stores an entry, only when the snapshot user has no entry yet.
void record_warning();

void reset_ledger_state();

}  // namespace zantok
