// The keyed files a writing verb may bring into being, removed again unless it went through.
#pragma once

#include <filesystem>
#include <vector>

namespace zantok::cli {

// The account and class databases, with SQLite's side files, that were not in the directory when
// this was made (a runtime opens the account database, a class import or edit the class
// database). Unless keep() was called, those are removed again when this goes, so that a refused
// import or edit changes nothing. Make it before the runtime, so that the runtime has closed the
// files when they go.
class CreatedKeyedFiles {
  public:
    explicit CreatedKeyedFiles(const std::filesystem::path& directory);
    ~CreatedKeyedFiles();
    CreatedKeyedFiles(const CreatedKeyedFiles&) = delete;
    CreatedKeyedFiles& operator=(const CreatedKeyedFiles&) = delete;

    void keep() { kept_ = true; }

  private:
    std::vector<std::filesystem::path> absent_before_;
    bool kept_ = false;
};

}  // namespace zantok::cli
