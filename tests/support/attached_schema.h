// Test helper: the schema name a keyed store's connection has a file of the BBS attached under.
#pragma once

#include <filesystem>
#include <string>

#include "runtime/keyed_store.h"

namespace zantok::testing {

// The schema of file on the store's connection ("main" for accounts.dat); empty when the file is
// not attached.
std::string schema_of(KeyedStore& store, const std::filesystem::path& file);

}  // namespace zantok::testing
