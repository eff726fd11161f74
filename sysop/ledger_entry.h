// One entry of the module's warned-users ledger, as the sysop's tools and the tests read it.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/records.h"

namespace zantok {

// Who was warned, in which class, and the days and credits the warning was sent for.
struct LedgerEntry {
    std::string user_id{};
    std::string class_name{};
    uint16_t days_left = 0;
    int32_t credits = 0;
    bool operator==(const LedgerEntry&) const = default;
};

// record holds ledger_layout::size bytes.
LedgerEntry decode_ledger_entry(const uint8_t* record);
// The texts must fit their fields; longer ones are cut.
RecordBytes encode_ledger_entry(const LedgerEntry& entry);

}  // namespace zantok
