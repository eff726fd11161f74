// Test building blocks: a temporary directory, the prompt file, whole files, the module started.
#include "tests/support/bbs_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "frame/module_reset.h"
#include "frame/startup.h"
#include "live/minute_monitor.h"

namespace zantok::testing {

namespace fs = std::filesystem;

// Builds the disposable surroundings a test runs in: a uniquely named directory, the prompt and
// module files inside it, and a runtime whose host calls go through a recorder. Text values flow
// from a map of entries through the prompt writer and the whole-file writer to disk. The harness
// fills in missing files and settings first, then builds the runtime, and only a later start call
// runs the module. The temporary directory must outlive whatever works in it, since its destructor
// deletes the tree.
TempDir::TempDir() {
    const char* base = std::getenv("ZANTOK_TEST_TMP");
    fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::random_device seed;
    // create_directory returns false when the path already exists, so a name clash just draws
    // another number; other errors throw at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate =
            root / ("bbs-" + std::to_string(getpid()) + "-" + std::to_string(seed()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory under " + root.string());
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Strings carry their own TOML quotes and escapes. Texts 17 to 24 contain their entry number, so
// output can be traced back to its entry.
PromptEntries standard_prompt_entries() {
    return {
        {2, "\"NOWARN\""},
        {4, "\"Your account is running low\""},
        {5, "100"},
        {6, "true"},
        {7, "true"},
        {8, "7"},
        {9, "true"},
        {10, "false"},
        {11, "false"},
        {12, "false"},
        {13, "true"},
        {14, "true"},
        {15, "10"},
        {17, "\"OPENING17\\n\""},
        {18, "\"DAYS18\\n\""},
        {19, "\"CREDITS19\\n\""},
        {20, "\"CLOSING20\\n\""},
        {21, "\"DAYS-WARNING21\""},
        {22, "\"CREDITS-WARNING22\""},
        {23, "\"TODAY23 %s\""},
        {24, "\"CALL24 %s\""},
    };
}

// Takes under by value, so the caller's map is untouched: overlaying {5, "0"} changes 5 from "100"
// to "0" and keeps the rest.
PromptEntries overlaid(PromptEntries under, const PromptEntries& over) {
    for (const auto& [entry, value] : over) under[entry] = value;
    return under;
}

void write_prompt_file(const fs::path& directory, const PromptEntries& entries) {
    std::ostringstream toml;
    for (const auto& [entry, value] : entries) toml << entry << " = " << value << "\n";
    write_text(directory / "ZANTOK.MCV", toml.str());
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::map<std::string, std::string> directory_snapshot(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(directory))
        files[item.path().lexically_relative(directory).string()] =
            item.is_directory() ? "<directory>" : read_text(item.path());
    return files;
}

ModuleHarness::ModuleHarness(const fs::path& directory, RuntimeOptions options) {
    // Files already present win, so a test can lay down its own before building the harness.
    if (!fs::exists(directory / "ZANTOK.MCV"))
        write_prompt_file(directory, standard_prompt_entries());
    if (!fs::exists(directory / "ZANTOK.MDF"))
        write_text(directory / "ZANTOK.MDF", "Name: Account Warnings\n");
    // Overrides any directory the caller put in options, while a given date or time is kept.
    options.directory = directory;
    if (!options.date)
        options.date = "2026-12-22";
    if (!options.time)
        options.time = "03:00:00";
    runtime_ = std::make_unique<Runtime>(std::move(options));
    recorder_ = std::make_unique<RecordingHost>(*runtime_);
    recorder_->name_routine(reinterpret_cast<const void*>(&zantok_shutdown), "zantok_shutdown");
    recorder_->name_routine(reinterpret_cast<const void*>(&zantok_minute_tick),
                            "zantok_minute_tick");
}

ModuleHarness::~ModuleHarness() {
    // Runs before the members are destroyed, so the module lets go of the recorder while it still
    // exists.
    bind_module_host(nullptr);
}

void ModuleHarness::start() {
    reset_module_to_loaded();
    recorder_->clear();
    runtime_->start_module(&_INIT__ZANTOK, recorder_.get());
}

void ModuleHarness::shutdown() {
    runtime_->shutdown_module();
}

}  // namespace zantok::testing
