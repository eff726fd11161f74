// $TMPDIR set to a directory of the test's own while the object lives (children inherit it).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zantok::testing {

class TemporaryDirectoryIs {
  public:
    explicit TemporaryDirectoryIs(const std::filesystem::path& directory) {
        if (const char* before = getenv("TMPDIR"))
            before_ = before;
        setenv("TMPDIR", directory.c_str(), 1);
    }
    ~TemporaryDirectoryIs() {
        if (before_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", before_.c_str(), 1);
    }
    TemporaryDirectoryIs(const TemporaryDirectoryIs&) = delete;
    TemporaryDirectoryIs& operator=(const TemporaryDirectoryIs&) = delete;

  private:
    std::string before_;
};

}  // namespace zantok::testing
