// The pieces a table of injected faults is built from: the points of one kind a faultless run
// reached, a BBS copied aside for each case, and the SQLite files that came out of it damaged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fault_vfs.h"

namespace zantok::testing {

// The calls of one kind among calls, every step-th of them and the last, so that a table covers
// the first and the last point of each kind without running every one.
std::vector<CallPoint> every_nth_call(const std::vector<CallPoint>& calls, FileCall call,
                                      size_t step);

// Copies every file of a BBS directory into another, replacing what is there.
void copy_directory(const std::filesystem::path& from, const std::filesystem::path& to);

// Each SQLite file of the BBS that fails PRAGMA integrity_check, with what it said. Opened for
// writing, as the host opens them, so that a journal left hot is rolled back first.
std::vector<std::string> damaged_files(const std::filesystem::path& directory);

}  // namespace zantok::testing
