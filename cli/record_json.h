// Accounts and classes as JSON, named alike in every verb that shows one.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/records.h"

namespace zantok::cli {

// The keys of a key list (separated by spaces or tabs, as the key test reads them), in their
// order and spelling, as a JSON array of strings; an empty list is an empty array.
nlohmann::json key_array(std::string_view keys);

// {"user_id", "real_name", "class", "days_left", "credits", "keys" (an array), "time_today"}
nlohmann::json account_json(const AccountFields& account);
// {"name", "class_days", "credit_bit" (a boolean), "call_limit", "day_limit", "keys" (an array)}
nlohmann::json class_json(const ClassFields& bbs_class);

}  // namespace zantok::cli
