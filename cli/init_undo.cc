// Every change an init run makes to its target, undone unless the run goes through.
#include "cli/init_undo.h"

#include <stdlib.h>

#include <iostream>
#include <system_error>

#include "cli/commands.h"
#include "runtime/terminal_text.h"

namespace zantok::cli {

namespace fs = std::filesystem;

// Makes an init's changes reversible by recording each one, so that the destructor can undo them
// unless done() was called. This method sets the target and must come first, since protect and
// kept_directory build their paths from it. The destructor puts files back first, then lets the
// lock go, then removes the directories made.
void InitUndo::make_directories(fs::path target) {
    // A trailing slash leaves an empty file name, so "demo/" becomes "demo" and is not listed as
    // two directories.
    if (!target.has_filename())
        target = target.parent_path();
    target_ = target;
    std::vector<fs::path> missing;
    for (fs::path dir = target; !dir.empty() && !fs::exists(dir); dir = dir.parent_path()) {
        missing.push_back(dir);
        if (dir == dir.parent_path())
            break;
    }
    // The list runs from the innermost directory outwards, so it is walked backwards: for a/b/c, a
    // is made first. Only those really created are recorded for removal.
    for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir)
        if (fs::create_directory(*dir))
            made_.push_back(*dir);
}

void InitUndo::protect(const std::string& name, Keep how) {
    // The first call for a name wins; a second would put the run's own new file over the kept
    // original.
    if (files_.contains(name))
        return;
    fs::path file = target_ / name;
    std::error_code error;
    // The link itself is looked at, not what it points to, so a dangling link counts as a file to
    // keep.
    fs::file_type type = fs::symlink_status(file, error).type();
    if (type == fs::file_type::directory)
        return;
    if (type == fs::file_type::not_found) {
        files_.emplace(name, fs::path());
        return;
    }
    fs::path kept = kept_directory() / name;
    if (how == Keep::moved)
        fs::rename(file, kept);
    else
        fs::copy_file(file, kept);
    files_.emplace(name, kept);
}

void InitUndo::done() {
    done_ = true;
    std::error_code error;
    if (!kept_.empty() && fs::remove_all(kept_, error) == static_cast<std::uintmax_t>(-1))
        std::cerr << "zantok: cannot remove " << terminal_text(kept_.string())
                  << ", which holds the files that init replaced: " << error.message() << "\n";
}

InitUndo::~InitUndo() {
    if (done_)
        return;
    std::error_code ignored;
    for (const auto& [name, kept] : files_) {
        if (kept.empty())
            fs::remove(target_ / name, ignored);
        else
            fs::rename(kept, target_ / name, ignored);
    }
    // Removes only an empty directory, so a file that could not be put back stays in it.
    if (!kept_.empty())
        fs::remove(kept_, ignored);
    lock_.reset();
    for (auto dir = made_.rbegin(); dir != made_.rend(); ++dir) fs::remove(*dir, ignored);
}

const fs::path& InitUndo::kept_directory() {
    if (kept_.empty()) {
        std::string name = (target_ / ".zantok-init-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr)
            throw CommandFailed("cannot make a directory in " + terminal_text(target_.string()) +
                                " to keep the files init replaces");
        kept_ = name;
    }
    return kept_;
}

}  // namespace zantok::cli
