// Test helpers that put account and class records into a runtime's keyed files and read them back.
#pragma once

#include <optional>
#include <string>

#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok::testing {

// Stores an account in the host's account database (replacing one of the same user-id) and
// commits, so that another process sees it; during a night the night's end decides.
void put_account(Runtime& runtime, const AccountFields& fields);
// Stores a class record in bbsclas.dat (replacing one of the same name) and commits likewise.
void put_class(Runtime& runtime, const ClassFields& fields);
// The stored account of a user-id, found case-insensitively.
std::optional<AccountFields> stored_account(Runtime& runtime, const std::string& user_id);
// The stored class record of a class name.
std::optional<ClassFields> stored_class(Runtime& runtime, const std::string& name);

}  // namespace zantok::testing
