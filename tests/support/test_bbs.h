// The BBS the tests build: a temporary directory with the standard prompt file, the module's
// description, letter files, classes and accounts; the module started on the runtime through the
// recorder; the ledger's entries put in and read back.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "sysop/ledger_entry.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/ledger_entry_printing.h"
#include "tests/support/recording_host.h"

namespace zantok::testing {

// What a BBS holds before anything runs on it. Every member defaults, so a test names only what
// matters to it: {.prompts = {{6, "false"}}, .classes = {{.name = "GOLD", .class_days = 30}}}.
struct BbsContents {
    // Entries of the prompt file in place of the standard ones of the same numbers.
    PromptEntries prompts{};
    std::vector<ClassFields> classes{};
    std::vector<AccountFields> accounts{};
    // Letter files and the like, by file name, with their bytes.
    std::map<std::string, std::string> files{};
    // Where the BBS lies inside its temporary directory; empty for the directory itself.
    std::filesystem::path below{};
};

// A BBS on disk and nothing running on it. Records go in through a runtime that is gone again
// before the call returns, so that a command run on the directory finds it as a sysop left it.
class BbsDirectory {
  public:
    explicit BbsDirectory(const BbsContents& contents = {});

    // The BBS directory, and the temporary directory around it that nothing else uses.
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& outside() const { return temp_.path(); }
    // A runtime on the BBS, with the system clock.
    RuntimeOptions options() const;

    // Stores the records (replacing those of the same key) and commits them.
    void put(const std::vector<ClassFields>& classes,
             const std::vector<AccountFields>& accounts = {}) const;
    void put(const std::vector<AccountFields>& accounts) const { put({}, accounts); }
    void write_file(const std::string& name, const std::string& text) const;
    // Every file of the BBS with its bytes.
    std::map<std::string, std::string> snapshot() const { return directory_snapshot(path_); }

  private:
    TempDir temp_;
    std::filesystem::path path_;
};

// A BBS with the module on it: the runtime on the directory, wrapped by the recorder the module
// is bound to. Fill it, start() it, then run the module's routines.
class TestBbs {
  public:
    // The runtime's date and time default to 2026-12-22 03:00:00.
    explicit TestBbs(const BbsContents& contents = {}, RuntimeOptions options = {});

    Runtime& runtime() { return harness_.runtime(); }
    RecordingHost& recorder() { return harness_.recorder(); }
    const std::filesystem::path& directory() const { return directory_.path(); }
    const std::filesystem::path& outside() const { return directory_.outside(); }

    // Stores a record through the runtime (replacing one of the same key) and commits it; during
    // a night the night's end decides.
    void add_class(const ClassFields& fields);
    void add_account(const AccountFields& fields);
    void add_file(const std::string& name, const std::string& text) const {
        directory_.write_file(name, text);
    }

    // Starts the module, freshly loaded, through the recorder; then binds it to front, where
    // given (a wrapper in front of the recorder). The recorder is empty afterwards.
    void start(HostServices* front = nullptr);

    // Runs a routine of the module as the host runs it.
    template <typename Call>
    auto run(Call call) {
        return runtime().run_module_routine(call);
    }

    // How the recorder shows the module's prompt file, bbsclas.dat and the account database,
    // known from start() on.
    const std::string& prompt_handle() const { return prompt_handle_; }
    const std::string& class_handle() const { return class_handle_; }
    const std::string& account_handle() const { return account_handle_; }
    // How the recorder shows another keyed file's handle. Records a select and a restore
    // through the recorder: clear it afterwards where its calls are compared.
    std::string recorded_handle(DatabaseHandle database);

    // The ledger, zantok.dat, through a handle of the runtime's own (not recorded), so that the
    // module's handle, open or not, is left as it was. An entry that cannot be stored fails the
    // test.
    void seed_entry(const LedgerEntry& entry) { seed_raw_entry(encode_ledger_entry(entry)); }
    void seed_raw_entry(const RecordBytes& record);
    std::optional<RecordBytes> stored_entry_bytes(const std::string& user_id);
    std::optional<LedgerEntry> stored_entry(const std::string& user_id);

  private:
    std::string recorded_prompt_handle();
    template <typename Work>
    void with_ledger(Work work);

    BbsDirectory directory_;
    ModuleHarness harness_;
    std::string prompt_handle_;
    std::string class_handle_;
    std::string account_handle_;
};

// The first argument of a recorded call: "#3" of "seek_text_file(#3, 0, 2)".
std::string first_argument(const std::string& call);

}  // namespace zantok::testing
