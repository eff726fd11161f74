// What changed between two snapshots of a directory, by file name, for failures that say which
// files a command wrote instead of printing every byte of both.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zantok::testing {

// The names below the directory that were written, added or removed between before and after
// (directory_snapshot's), in name order; empty exactly when the snapshots are equal.
inline std::vector<std::string> changed_files(const std::map<std::string, std::string>& before,
                                              const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [name, bytes] : before)
        if (auto found = after.find(name); found == after.end() || found->second != bytes)
            changed.push_back(name);
    for (const auto& [name, bytes] : after)
        if (!before.contains(name))
            changed.push_back(name);
    std::sort(changed.begin(), changed.end());
    return changed;
}

}  // namespace zantok::testing
