// The keyed files a writing verb may bring into being, removed again unless it went through.
#include "cli/created_keyed_files.h"

#include <string>
#include <system_error>

#include "runtime/keyed_store.h"
#include "runtime/sqlite_side_files.h"

namespace zantok::cli {

namespace fs = std::filesystem;

// The constructor notes which database and side file names are free, and the destructor removes
// just those unless keep was called, so files that were there before are left alone.
CreatedKeyedFiles::CreatedKeyedFiles(const fs::path& directory) {
    for (const char* keyed : {KeyedStore::account_file_name, KeyedStore::class_file_name}) {
        std::vector<std::string> names = sqlite_side_file_names(keyed);
        names.push_back(keyed);
        for (const std::string& name : names) {
            fs::path file = directory / name;
            std::error_code error;
            // Does not follow links, so a dangling symbolic link counts as present and is not
            // removed later.
            if (fs::symlink_status(file, error).type() == fs::file_type::not_found)
                absent_before_.push_back(std::move(file));
        }
    }
}

CreatedKeyedFiles::~CreatedKeyedFiles() {
    if (kept_)
        return;
    for (const auto& file : absent_before_) {
        // Takes the error instead of letting remove throw from a destructor.
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

}  // namespace zantok::cli
