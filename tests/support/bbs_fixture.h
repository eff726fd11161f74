// Test building blocks: a temporary directory, the prompt file and its entries, files read and
// written whole, and the module on a recorded runtime. tests/support/test_bbs builds BBSes of them.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/recording_host.h"

namespace zantok::testing {

// A fresh directory that is removed with everything in it when the fixture goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Prompt-file entries by number, each value as TOML text: "100", "true", "\"NOWARN\"".
using PromptEntries = std::map<int, std::string>;

// Every entry the module reads, with ordinary values: option 2 "NOWARN", thresholds 100 credits,
// 7 days and 10 minutes, every yes/no option yes but 11 and 12, and short texts for 4, 17 to 24.
PromptEntries standard_prompt_entries();
// The entries of under, with those of over in place of the ones of the same numbers.
PromptEntries overlaid(PromptEntries under, const PromptEntries& over);
void write_prompt_file(const std::filesystem::path& directory, const PromptEntries& entries);
void write_text(const std::filesystem::path& file, const std::string& text);
std::string read_text(const std::filesystem::path& file);
// Everything under a directory, by path relative to it: each file's bytes, "<directory>" for a
// directory. Two snapshots are equal exactly when nothing below was written, added or removed.
std::map<std::string, std::string> directory_snapshot(const std::filesystem::path& directory);

// The runtime on a directory, wrapped by a recorder that the module is bound to.
class ModuleHarness {
  public:
    // Writes the standard prompt file and ZANTOK.MDF unless the directory has them already.
    explicit ModuleHarness(const std::filesystem::path& directory, RuntimeOptions options = {});
    ~ModuleHarness();

    Runtime& runtime() { return *runtime_; }
    RecordingHost& recorder() { return *recorder_; }

    // Puts the module back to its freshly loaded state and calls _INIT__ZANTOK through the
    // recorder. The recorder starts empty.
    void start();
    void shutdown();

  private:
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<RecordingHost> recorder_;
};

}  // namespace zantok::testing
