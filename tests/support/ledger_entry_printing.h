// How a failing test shows a ledger entry: its four fields, not its bytes.
#pragma once

#include <ostream>

#include "sysop/ledger_entry.h"

namespace zantok {

inline void PrintTo(const LedgerEntry& entry, std::ostream* out) {
    *out << "{" << entry.user_id << ", " << entry.class_name << ", " << entry.days_left << " days, "
         << entry.credits << " credits}";
}

}  // namespace zantok
