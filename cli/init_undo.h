// Every change an init run makes to its target, undone unless the run goes through.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/bbs_lock.h"

namespace zantok::cli {

// So that a run that fails part-way leaves the target as it was: the directories it made and the
// files it laid out are removed, and the files it replaced or wrote into come back from where they
// were kept meanwhile (a directory of the target, so that they move by renaming; it remains, with
// them, only should putting them back fail).
class InitUndo {
  public:
    enum class Keep { moved, copied };

    InitUndo() = default;
    InitUndo(const InitUndo&) = delete;
    InitUndo& operator=(const InitUndo&) = delete;
    ~InitUndo();

    // Makes the target and whatever directories lead to it that are missing.
    void make_directories(std::filesystem::path target);

    // Before the run writes the target's file of this name: a file that is there is moved aside
    // (it is to be replaced) or copied aside (it is to be written in place); one that is not there
    // is removed again should the run fail. A directory of the name is left where it is, for the
    // run to fail on.
    void protect(const std::string& name, Keep how);

    // Holds the BBS's lock for the run: let go (and the lock file with it) only once the target
    // is as it was, but before the directories the run made are removed again.
    void hold(BbsLock lock) { lock_.emplace(std::move(lock)); }

    // The run went through: what was kept aside is discarded.
    void done();

  private:
    const std::filesystem::path& kept_directory();

    std::filesystem::path target_;
    std::vector<std::filesystem::path> made_;             // in the order they were made
    std::map<std::string, std::filesystem::path> files_;  // by name: where kept, or empty when new
    std::filesystem::path kept_;
    std::optional<BbsLock> lock_;
    bool done_ = false;
};

}  // namespace zantok::cli
