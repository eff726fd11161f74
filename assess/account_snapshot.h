// The AccountSnapshot: the module-wide copy of one host account record, and its two loads.
#pragma once

#include <cstdint>

#include "host/record_layout.h"

namespace zantok {

extern uint8_t account_snapshot[account_layout::size];

// Field views of the snapshot at the account record's offsets.
char* snapshot_user_id();
char* snapshot_real_name();
char* snapshot_class_name();
uint16_t snapshot_days_left();
int32_t snapshot_credits();

// The stored record of the user on current_channel.
void load_current_account();
// The same, then the live days and credits of the host's in-memory record.
void load_logon_account();

void reset_account_snapshot_state();

}  // namespace zantok
