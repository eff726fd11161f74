// Why the night writes to a user, holds the letter back or passes the user over, in the words the
// sysop reads (zantok due, explain and nightly --dry-run say it alike), and as JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sysop/night_report.h"

namespace zantok::cli {

// "credits 25 (threshold 100)", "days 3 (threshold 7)", or both parted by ", "; empty when the
// night told no reasons.
std::string rules_text(const DueReasons& reasons);

// The verdict's reason, stored texts made safe for the terminal:
//   a letter     "credits 25 (threshold 100), days 3 (threshold 7)"
//   held back    "held back: warned at 5 days left and 200 credits; credits 25 (threshold 100)"
//   refused      "refused by the address check; days 3 (threshold 7)"
//   exempt       "exempt: holds the key NOWARN", "exempt: class STAFF grants the key NOWARN"
std::string verdict_reason_text(const UserVerdict& verdict);

// "letter", "held_back", "refused", "exempt".
const char* verdict_kind_name(VerdictKind kind);
// "own", "class"; "none" for a key not held.
const char* key_holder_name(KeyHolder holder);

// [{"rule": "credits"|"days", "value": N, "threshold": N}, ...]: the credit rule first.
nlohmann::json reasons_json(const DueReasons& reasons);
// {"user_id", "class", "status", "reasons"}, with "ledger_entry" when held back and "key" and
// "key_holder" when exempt.
nlohmann::json verdict_json(const UserVerdict& verdict);

}  // namespace zantok::cli
