// The page cache of the verbs that walk whole keyed files: small, whatever the size of the files.
#pragma once

namespace zantok {
class Runtime;
}

namespace zantok::cli {

// How much of each file SQLite keeps in memory for such a verb: its own default.
inline constexpr int walk_cache_kib = 2048;

// Sets the page cache of every file attached to the runtime's connection now to walk_cache_kib.
// A verb that reads or writes a file in key order (a listing, an export, an import, the
// generated accounts) meets each page once or twice in a row; the keyed store's larger cache,
// which serves the night's lookups, would only hold pages that are not met again, and make the
// verb's memory grow with the file. A file attached later gets the store's own cache. A
// HostError when SQLite refuses.
void keep_page_cache_small(Runtime& runtime);

}  // namespace zantok::cli
