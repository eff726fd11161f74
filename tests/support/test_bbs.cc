// The BBS the tests build: its directory, its records, the module started on it.
#include "tests/support/test_bbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "frame/startup.h"
#include "host/record_layout.h"
#include "tests/support/bbs_records.h"

namespace zantok::testing {

namespace fs = std::filesystem;

// path_ is made from temp_, so temp_ has to be initialised first. The directory and its files are
// written before the records, since put starts a Runtime on that directory; with no classes and no
// accounts, no Runtime is started here.
BbsDirectory::BbsDirectory(const BbsContents& contents)
    // Joined with an empty path, the directory would gain a trailing separator.
    : path_(contents.below.empty() ? temp_.path() : temp_.path() / contents.below) {
    fs::create_directories(path_);
    write_prompt_file(path_, overlaid(standard_prompt_entries(), contents.prompts));
    write_text(path_ / "ZANTOK.MDF", "Name: Account Warnings\n");
    for (const auto& [name, text] : contents.files) write_file(name, text);
    if (!contents.classes.empty() || !contents.accounts.empty())
        put(contents.classes, contents.accounts);
}

RuntimeOptions BbsDirectory::options() const {
    RuntimeOptions options;
    options.directory = path_;
    return options;
}

// Uses a Runtime of its own, gone again on return. Classes are stored before the accounts.
void BbsDirectory::put(const std::vector<ClassFields>& classes,
                       const std::vector<AccountFields>& accounts) const {
    Runtime runtime(options());
    for (const ClassFields& fields : classes) put_class(runtime, fields);
    for (const AccountFields& fields : accounts) put_account(runtime, fields);
}

void BbsDirectory::write_file(const std::string& name, const std::string& text) const {
    write_text(path_ / name, text);
}

// harness_ takes its path from directory_, which therefore has to be initialised before it.
TestBbs::TestBbs(const BbsContents& contents, RuntimeOptions options)
    : directory_(contents), harness_(directory_.path(), std::move(options)) {}

void TestBbs::add_class(const ClassFields& fields) {
    put_class(runtime(), fields);
}

void TestBbs::add_account(const AccountFields& fields) {
    put_account(runtime(), fields);
}

// The order matters: the module is started, front is bound in if one is given, and then the
// handles are looked up. Clearing the recorder last drops the calls of the start and of these
// lookups, so a test sees only what follows.
void TestBbs::start(HostServices* front) {
    harness_.start();
    if (front != nullptr)
        bind_module_host(front);
    prompt_handle_ = recorded_prompt_handle();
    class_handle_ = recorded_handle(class_database);
    account_handle_ = recorded_handle(runtime().variables().account_database);
    recorder().clear();
}

// The recorder numbers handles as it first sees them; a balanced select and restore through it
// shows the number it gives this one.
std::string TestBbs::recorded_handle(DatabaseHandle database) {
    recorder().select_database(database);
    recorder().restore_database();
    // The last two calls are the select and the restore just made, so the select is at size - 2.
    return first_argument(recorder().calls()[recorder().calls().size() - 2]);
}

std::string TestBbs::recorded_prompt_handle() {
    recorder().select_prompt_file(prompt_file);
    recorder().restore_prompt_file();
    return first_argument(recorder().calls()[recorder().calls().size() - 2]);
}

template <typename Work>
void TestBbs::with_ledger(Work work) {
    // Opens the ledger for this one piece of work. The restore balances the select, so the
    // database selected before is current again, and the ledger is closed only after that.
    DatabaseHandle ledger =
        runtime().open_database(ledger_layout::file_name, ledger_layout::size, 0, 0);
    runtime().select_database(ledger);
    work();
    runtime().restore_database();
    runtime().close_database(ledger);
}

void TestBbs::seed_raw_entry(const RecordBytes& record) {
    // A failed ASSERT_NE returns from the lambda alone, so with_ledger still restores and closes.
    with_ledger([&] { ASSERT_NE(runtime().insert_record(record.data()), 0); });
}

std::optional<RecordBytes> TestBbs::stored_entry_bytes(const std::string& user_id) {
    std::optional<RecordBytes> stored;
    with_ledger([&] {
        // The key starts as all zeros and at most width - 1 characters are copied, so it stays
        // terminated; a longer user_id is cut. With a width of 10, 9 characters would fit.
        char key[ledger_layout::user_id.width] = {};  // the user-id and its terminator
        strncpy(key, user_id.c_str(), sizeof key - 1);
        RecordBytes record(ledger_layout::size, 0);
        // A result of 0 leaves stored empty, which is how the caller learns that no entry was
        // read.
        if (runtime().read_record(record.data(), key, 0, read_equal, 0) != 0)
            stored = std::move(record);
    });
    return stored;
}

std::optional<LedgerEntry> TestBbs::stored_entry(const std::string& user_id) {
    std::optional<RecordBytes> record = stored_entry_bytes(user_id);
    if (!record)
        return std::nullopt;
    return decode_ledger_entry(record->data());
}

// For "f(7, x)", open is 1 and end is 3, which gives "7"; "f(7)" gives the same. The call must
// contain a bracket, and an argument that itself holds a comma or closing bracket is cut there.
std::string first_argument(const std::string& call) {
    size_t open = call.find('(');
    size_t end = call.find_first_of(",)", open);
    return call.substr(open + 1, end - open - 1);
}

}  // namespace zantok::testing
