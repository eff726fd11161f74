// The imports and the demo accounts' generator under faults that do not kill them: a failed or
// full write, a failed sync, a journal that cannot be removed, a power supply lost part-way. An
// import that is refused has stored nothing; one that returns has stored all of its file.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <iomanip>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "sysop/bbs_export.h"
#include "sysop/bbs_import.h"
#include "sysop/csv_table.h"
#include "sysop/demo_accounts.h"
#include "sysop/import_rows.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/csv_text.h"
#include "tests/support/fault_table.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

constexpr int stored_account_count = 40;
constexpr int imported_account_count = 80;  // the first half replaces stored accounts
constexpr int generated_account_count = 200;

// Pads to three digits, so 7 gives USER007. The width applies only to the next item written, so it
// has to be set after the prefix.
std::string user(int number) {
    std::ostringstream name;
    name << "USER" << std::setw(3) << std::setfill('0') << number;
    return name.str();
}

// Everything but the credits follows from the number. An imported account with a stored number
// therefore differs from the stored one in its credits alone: USER020 goes from 100 to 5020.
AccountFields account(int number, int32_t credits) {
    return AccountFields{.user_id = user(number),
                         .real_name = "Caller " + std::to_string(number),
                         .class_name = number % 2 == 0 ? "PREMIUM" : "BASIC",
                         .days_left = static_cast<uint16_t>(number % 30),
                         .credits = credits};
}

std::vector<AccountFields> stored_accounts_before() {
    std::vector<AccountFields> all;
    for (int number = 0; number < stored_account_count; ++number)
        all.push_back(account(number, 100));
    return all;
}

std::vector<AccountFields> imported_accounts() {
    std::vector<AccountFields> all;
    // Runs from 20 to 99. Numbers 20 to 39 are already stored and get replaced, 40 to 99 are new,
    // and 0 to 19 must come through the import untouched.
    for (int number = stored_account_count / 2;
         number < stored_account_count / 2 + imported_account_count; ++number)
        all.push_back(account(number, 5000 + number));
    return all;
}

// "premium" spells a stored class otherwise, so the import rewrites the class's accounts too: a
// batch over both keyed files.
std::vector<ClassFields> imported_classes() {
    return {{.name = "premium", .class_days = 60},
            {.name = "GOLD", .class_days = 90, .credit_bit = true},
            {.name = "SILVER", .class_days = 45, .keys = "CHAT FILES"}};
}

// What the keyed files hold, each record as its bytes, read through SQLite's default VFS.
struct Holdings {
    // Whole records as byte strings in a set: a change in a single byte shows up as a difference,
    // while the order in which the store lists the records does not.
    std::set<std::string> accounts;
    std::set<std::string> classes;
    bool operator==(const Holdings&) const = default;
};

// Opens the directory with a Runtime of its own and names no VFS, so this reading is not subject
// to the injected faults. The directory must not be in use by a writer at the time.
Holdings holdings(const fs::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    Runtime runtime(options);
    KeyedStore& store = runtime.store();
    Holdings held;
    store.for_each(store.account_database(), [&](const uint8_t* record) {
        // Copied by the layout's length and not as a C string, since a record may contain zero
        // bytes.
        held.accounts.insert(
            std::string(reinterpret_cast<const char*>(record), account_layout::size));
    });
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        held.classes.insert(std::string(reinterpret_cast<const char*>(record), class_layout::size));
    });
    // Only reads were made, so there is nothing to commit.
    store.rollback();
    return held;
}

// Puts an encoded record into the form that Holdings keeps, so that expected records can be looked
// up there directly.
std::string bytes_of(const RecordBytes& record) {
    return std::string(record.begin(), record.end());
}

// One of the writers under test, and what it must have stored once it returned.
struct Writer {
    // The name also supplies the test's name, run throws when the writer refuses, and missing
    // lists the records that should be there but are not, so an empty list means success.
    const char* name;
    std::function<void(Runtime&, const fs::path& csv_directory)> run;
    std::function<std::vector<std::string>(const Holdings&)> missing;
};

// Looks for the exact bytes. An account that is present with its old credits is thus reported as
// missing.
std::vector<std::string> missing_accounts(const Holdings& held,
                                          const std::vector<AccountFields>& accounts) {
    std::vector<std::string> missing;
    for (const AccountFields& fields : accounts)
        if (!held.accounts.contains(bytes_of(encode_account(fields))))
            missing.push_back(fields.user_id);
    return missing;
}

const Writer account_import{
    "accounts import",
    [](Runtime& runtime, const fs::path& csv_directory) {
        import_accounts(runtime, csv_directory / "accounts.csv");
    },
    [](const Holdings& held) { return missing_accounts(held, imported_accounts()); }};

const Writer class_import{"classes import",
                          [](Runtime& runtime, const fs::path& csv_directory) {
                              import_classes(runtime, csv_directory / "classes.csv");
                          },
                          [](const Holdings& held) {
                              std::vector<std::string> missing;
                              for (const ClassFields& fields : imported_classes())
                                  if (!held.classes.contains(bytes_of(encode_class(fields))))
                                      missing.push_back(fields.name);
                              // The respelt class's accounts follow it.
                              std::vector<AccountFields> respelt;
                              // Taken by value because the class name is changed below. The even
                              // numbers are PREMIUM, so 20 of the 40 stored accounts are expected
                              // back under the new spelling with their other fields as before.
                              for (AccountFields fields : stored_accounts_before())
                                  if (fields.class_name == "PREMIUM") {
                                      fields.class_name = "premium";
                                      respelt.push_back(fields);
                                  }
                              for (const std::string& user_id : missing_accounts(held, respelt))
                                  missing.push_back(user_id);
                              return missing;
                          }};

// Checks only that the user ids are there, as the rest of each record is the generator's choice.
// The contents are covered by the comparison with the faultless run, which works only if equal
// arguments generate equal accounts.
const Writer generated_accounts{"init --accounts",
                                [](Runtime& runtime, const fs::path&) {
                                    generate_accounts(runtime, generated_account_count, 7);
                                },
                                [](const Holdings& held) {
                                    std::vector<std::string> missing;
                                    std::set<std::string> user_ids;
                                    // c_str() makes the set take the bytes up to the first zero,
                                    // which is the user id only as long as that field stands first
                                    // in the record and ends in a zero byte.
                                    for (const std::string& record : held.accounts)
                                        user_ids.insert(record.c_str());
                                    for (int number = 1; number <= generated_account_count;
                                         ++number) {
                                        char user_id[32];
                                        // Seven digits, as in USER0000001, so these ids do not
                                        // collide with the stored USER000 to USER039.
                                        std::snprintf(user_id, sizeof user_id, "USER%07d", number);
                                        if (!user_ids.contains(user_id))
                                            missing.push_back(user_id);
                                    }
                                    return missing;
                                }};

// What a writer came to as its caller saw it: returned, or refused with a message.
struct Outcome {
    // Starts as refused and turns true only after the writer has returned. The message stays empty
    // in that case.
    bool stored = false;
    std::string message;
};

// Turns exceptions into an Outcome, so that a refusal is a result to be checked and not the end of
// the test. Callers that want faults pass the fault VFS; the rerun after a refusal leaves it out.
Outcome run_writer(const Writer& writer, const fs::path& directory, const fs::path& csv_directory,
                   const std::string& vfs = {}) {
    Outcome outcome;
    try {
        RuntimeOptions options;
        options.directory = directory;
        options.sqlite_vfs = vfs;
        options.busy_timeout = std::chrono::milliseconds(50);
        // Built inside the try, so a failure to open the files counts as a refusal too. It is also
        // destroyed before the function returns, on both paths, so the caller looks at files that
        // this run no longer holds.
        Runtime runtime(options);
        writer.run(runtime, csv_directory);
        outcome.stored = true;
    } catch (const std::exception& error) {
        outcome.message = error.what();
    }
    return outcome;
}

// A small BBS with two classes and some accounts, the CSV files beside it, what it holds, what
// the writer leaves when nothing fails, and the calls it makes on the way.
class ImportFault : public ::testing::TestWithParam<const Writer*> {
  protected:
    // Prepares both ends that a faulty run may come to: held_before_ from the untouched directory
    // and held_after_ from a faultless run on a copy. The same run yields the list of calls at
    // which the tests then place their faults.
    void SetUp() override {
        vfs_ = FaultVfs::install();
        before_ = std::make_unique<BbsDirectory>(BbsContents{
            .classes = {{.name = "PREMIUM", .class_days = 30}, {.name = "BASIC", .class_days = 30}},
            .accounts = stored_accounts_before()});
        std::vector<std::vector<std::string>> account_rows;
        for (const AccountFields& fields : imported_accounts())
            account_rows.push_back(account_row(fields));
        write_text(csv_.path() / "accounts.csv", csv_of(account_columns, account_rows));
        std::vector<std::vector<std::string>> class_rows;
        for (const ClassFields& fields : imported_classes())
            class_rows.push_back(class_row(fields));
        write_text(csv_.path() / "classes.csv", csv_of(class_columns, class_rows));
        held_before_ = holdings(before_->path());

        copy_directory(before_->path(), reference_.path());
        // The recording has to start from a reset, as the faulty runs do, or the positions in
        // calls_ would not match theirs.
        FaultVfs::reset();
        const Outcome faultless = run_writer(writer(), reference_.path(), csv_.path(), vfs_);
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which would have
        // no valid reference to compare with.
        ASSERT_TRUE(faultless.stored) << faultless.message;
        // Read after the run and before the reset, so the list is that of the writer's own calls.
        calls_ = FaultVfs::calls();
        FaultVfs::reset();
        held_after_ = holdings(reference_.path());
    }
    // The fault state is reached through static functions and so outlives the fixture. A fault
    // left set would strike the next test.
    void TearDown() override { FaultVfs::reset(); }

    const Writer& writer() const { return *GetParam(); }

    // The writer with the fault: refused and nothing stored, or returned and all of it stored;
    // the files sound either way, and a refused writer run again comes to the faultless end.
    void expect_whole_or_nothing(const CallPoint& point, int error) {
        SCOPED_TRACE(point.text() + " failing with " + std::to_string(error));
        // A fresh copy for each point, so one fault's leftovers cannot affect the next case.
        TempDir directory;
        copy_directory(before_->path(), directory.path());
        FaultVfs::reset();
        FaultVfs::inject({point.file, point.call, point.index, error});
        const Outcome outcome = run_writer(writer(), directory.path(), csv_.path(), vfs_);
        // A count of 0 would mean that this run took another path than the recorded one, and the
        // checks after it would then prove nothing about the fault.
        EXPECT_EQ(FaultVfs::faults_injected(), 1) << "the writer never reached the point";
        FaultVfs::reset();
        expect_sound_and_told(directory.path(), outcome);
    }

    // Holds the files against what the writer told its caller. For a refusal it also runs the
    // writer again in the same directory, which shows that nothing left behind stands in the way
    // of a second try.
    void expect_sound_and_told(const fs::path& directory, const Outcome& outcome) {
        EXPECT_EQ(damaged_files(directory), std::vector<std::string>{});
        const Holdings held = holdings(directory);
        if (outcome.stored) {
            // Comes before the full comparison because it names the records that are lacking. The
            // comparison then also catches surplus or altered ones.
            EXPECT_EQ(writer().missing(held), std::vector<std::string>{})
                << "returned, but the files lack these records";
            // EXPECT_TRUE on the equality keeps the raw record bytes out of the failure message.
            EXPECT_TRUE(held == held_after_)
                << "returned, but the files differ from a faultless run";
            return;
        }
        EXPECT_TRUE(held == held_before_)
            << "refused (" << outcome.message << "), but the files hold some of it";
        // No VFS is passed, so the rerun meets no fault.
        const Outcome rerun = run_writer(writer(), directory, csv_.path());
        // Leaves only this helper when it fails; the caller goes on to its next point.
        ASSERT_TRUE(rerun.stored) << rerun.message;
        EXPECT_TRUE(holdings(directory) == held_after_)
            << "the rerun differs from a run that never failed";
    }

    const char* vfs_ = nullptr;
    // Held by pointer because it is built in SetUp, after the fault VFS is installed.
    std::unique_ptr<BbsDirectory> before_;
    TempDir csv_;
    TempDir reference_;
    Holdings held_before_;
    Holdings held_after_;
    std::vector<CallPoint> calls_;
};

TEST_P(ImportFault, TheFaultlessRunStoresEveryRecordAndWritesTheKeyedFiles) {
    // What the table's cases rely on: a run that changes the files, writing and syncing them.
    EXPECT_EQ(writer().missing(held_after_), std::vector<std::string>{});
    // Ensures that the writer has something to do. If the starting files already held every
    // expected record, a writer that did nothing would pass.
    EXPECT_FALSE(writer().missing(held_before_).empty());
    // An empty list here would let the matching test below loop zero times and pass without a
    // single fault.
    EXPECT_FALSE(every_nth_call(calls_, FileCall::write, 1).empty());
    EXPECT_FALSE(every_nth_call(calls_, FileCall::sync, 1).empty());
    EXPECT_FALSE(every_nth_call(calls_, FileCall::remove, 1).empty());
}

TEST_P(ImportFault, AFailedWriteStoresAllOrNothing) {
    // Each point costs a copy of the directory and a full run, plus a second run if the writer
    // refuses, so the writes are sampled and not all tried.
    for (const CallPoint& point : every_nth_call(calls_, FileCall::write, 5))
        expect_whole_or_nothing(point, SQLITE_IOERR_WRITE);
}

TEST_P(ImportFault, AFullDiskStoresAllOrNothing) {
    // The step differs from that of the failed writes, so the two tests strike partly different
    // calls.
    for (const CallPoint& point : every_nth_call(calls_, FileCall::write, 7))
        expect_whole_or_nothing(point, SQLITE_FULL);
}

TEST_P(ImportFault, AFailedSyncStoresAllOrNothing) {
    // A step of 1 takes in every sync, since a failed one leaves open whether the data written
    // before it has reached the disk.
    for (const CallPoint& point : every_nth_call(calls_, FileCall::sync, 1))
        expect_whole_or_nothing(point, SQLITE_IOERR_FSYNC);
}

TEST_P(ImportFault, AJournalThatCannotBeRemovedStoresAllOrNothing) {
    // With SQLite's rollback journal, deleting the journal is what commits the transaction. This
    // fault therefore falls right on the border between refused and stored, where either outcome
    // is allowed but must match the files.
    for (const CallPoint& point : every_nth_call(calls_, FileCall::remove, 1))
        expect_whole_or_nothing(point, SQLITE_IOERR_DELETE);
}

// From a call on nothing more reaches the disk: what is on disk then is sound and holds the
// whole of the file or none of it, and a run afterwards is exact.
TEST_P(ImportFault, ALostPowerSupplyStoresAllOrNothing) {
    // Gives at most ten points spread over the run: 95 calls make a step of 10 and the points 0,
    // 10 and so on to 90. The added 1 keeps the step above zero when there are fewer than ten
    // calls, as the loop would otherwise not end.
    const size_t step = calls_.size() / 10 + 1;
    for (size_t at = 0; at < calls_.size(); at += step) {
        SCOPED_TRACE("power lost at " + calls_[at].text());
        TempDir directory;
        copy_directory(before_->path(), directory.path());
        FaultVfs::reset();
        FaultVfs::lose_power_at(static_cast<int>(at));
        // The outcome is dropped on purpose: once the power is gone, only what is on the disk
        // counts, not what the writer reported.
        run_writer(writer(), directory.path(), csv_.path(), vfs_);
        FaultVfs::reset();

        // Checked here as well because the branch below skips the helper when the whole result is
        // found.
        EXPECT_EQ(damaged_files(directory.path()), std::vector<std::string>{});
        // The power may fail after the commit, so the complete end state is accepted too. Anything
        // else must be exactly the state before the run.
        if (holdings(directory.path()) == held_after_)
            continue;
        // An Outcome made up as refused sends the helper down its nothing-stored branch, with the
        // rerun. The message serves only the failure text.
        expect_sound_and_told(directory.path(), Outcome{.stored = false, .message = "power lost"});
    }
}

// Runs each TEST_P above once for every writer. The parameters are addresses, which stay valid
// because the writers are namespace-scope constants.
INSTANTIATE_TEST_SUITE_P(Writers, ImportFault,
                         ::testing::Values(&account_import, &class_import, &generated_accounts),
                         [](const ::testing::TestParamInfo<const Writer*>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ from one another. Dropping the rest
                             // turns "init --accounts" into initaccounts.
                             std::string name;
                             for (const char* c = info.param->name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

}  // namespace
}  // namespace zantok::testing
