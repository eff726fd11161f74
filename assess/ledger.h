// The warned-users ledger zantok.dat: who has been sent a letter for the current spell.
#pragma once

#include <cstdint>

#include "host/record_layout.h"

namespace zantok {

namespace ledger_layout {
constexpr size_t size = 52;
constexpr FieldSpan user_id{0, 30};  // key 0
constexpr FieldSpan class_name{30, 16};
constexpr FieldSpan days_left{46, 2};  // uint16
constexpr FieldSpan credits{48, 4};    // int32
static_assert(credits.end() == size);
}  // namespace ledger_layout

extern uint8_t ledger_entry[ledger_layout::size];

// Forgets the snapshot user's entry when the class changed or the days or credits rose again.
void reconcile_ledger();
// Sends the letter and stores an entry, only when the snapshot user has no entry yet.
void record_warning();

void reset_ledger_state();

}  // namespace zantok
