// The night under faults that do not kill it: a failed write, sync, truncation, lock, open or
// journal removal at every kind of point the night reaches, and a power supply lost part-way.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/record_layout.h"
#include "runtime/audit_trail.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_table.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

constexpr int account_count = 300;
constexpr const char* first_night = "2026-12-15";
constexpr const char* faulted_night = "2026-12-22";

std::string user(int number) {
    std::ostringstream name;
    name << "USER" << std::setw(3) << std::setfill('0') << number;
    return name.str();
}

// Due on the first night: USER000..USER011. Due from the second on: USER012..USER019. Risen
// again after the first: USER000..USER003. So the faulted night holds USER004..USER011 back by
// the ledger, warns USER012..USER019 and forgets the entries of USER000..USER003.
AccountFields account(int number, bool second_night) {
    const bool due = second_night ? (number >= 4 && number < 20) : number < 12;
    return AccountFields{.user_id = user(number),
                         .class_name = "PREMIUM",
                         .days_left = static_cast<uint16_t>(due ? 5 : 30),
                         .credits = due ? 50 : 900};
}

std::vector<AccountFields> accounts(bool second_night) {
    std::vector<AccountFields> all;
    for (int number = 0; number < account_count; ++number)
        all.push_back(account(number, second_night));
    return all;
}

RuntimeOptions night_options(const char* date, const std::string& vfs) {
    RuntimeOptions options;
    options.date = date;
    options.time = "03:00:00";
    options.sqlite_vfs = vfs;
    options.busy_timeout = std::chrono::milliseconds(50);
    return options;
}

// What a night came to as the host reported it.
struct Outcome {
    bool kept = false;
    std::string message;
};

// One night as the nightly command runs it, in this process: the runtime on the directory, the
// module started, run_night, the runtime gone. Whatever throws is a night reported as failed.
Outcome run_one_night(const fs::path& directory, const char* date, const std::string& vfs = {}) {
    Outcome outcome;
    try {
        ModuleHarness harness(directory, night_options(date, vfs));
        harness.start();
        run_night(harness.runtime());
        outcome.kept = true;
    } catch (const std::exception& error) {
        outcome.message = error.what();
    }
    return outcome;
}

// What the night's files hold, read through SQLite's default VFS: letters without their ids,
// the ledger's and the account database's records, the kept nights.
struct Holdings {
    std::vector<std::string> letters;
    std::map<std::string, std::string> ledger;
    std::map<std::string, std::string> accounts;
    std::optional<std::string> kept_night;
    bool operator==(const Holdings&) const = default;
};

std::string bytes_of(const uint8_t* record, size_t size) {
    return std::string(reinterpret_cast<const char*>(record), size);
}

Holdings holdings(const fs::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    Runtime runtime(options);
    Holdings held;
    for (const StoredLetter& letter : runtime.mail().letters())
        held.letters.push_back(letter.sender + "|" + letter.addressee + "|" + letter.topic + "|" +
                               std::to_string(letter.date) + "|" + std::to_string(letter.time) +
                               "|" + std::to_string(letter.flags) + "|" + letter.body);
    KeyedStore& store = runtime.store();
    store.for_each(store.account_database(), [&](const uint8_t* record) {
        held.accounts[std::string(reinterpret_cast<const char*>(record))] =
            bytes_of(record, account_layout::size);
    });
    DatabaseHandle ledger = store.open(ledger_layout::file_name, ledger_layout::size);
    store.for_each(ledger, [&](const uint8_t* record) {
        held.ledger[std::string(reinterpret_cast<const char*>(record))] =
            bytes_of(record, ledger_layout::size);
    });
    store.close(ledger);
    held.kept_night = kept_night_time(runtime, faulted_night);
    store.rollback();
    return held;
}

// The BBS before the faulted night (a first night ran, then accounts changed), what it holds
// then, what a night that never failed leaves, and the calls such a night makes.
class NightFault : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vfs_ = FaultVfs::install();
        before_ = std::make_unique<BbsDirectory>(
            BbsContents{.prompts = {{9, "false"}},
                        .classes = {{.name = "PREMIUM", .class_days = 30}},
                        .accounts = accounts(false)});
        ASSERT_TRUE(run_one_night(before_->path(), first_night).kept);
        before_->put(accounts(true));
        held_before_ = holdings(before_->path());

        reference_ = std::make_unique<TempDir>();
        copy_directory(before_->path(), reference_->path());
        FaultVfs::reset();
        ASSERT_TRUE(run_one_night(reference_->path(), faulted_night, vfs_).kept);
        calls_ = FaultVfs::calls();
        FaultVfs::reset();
        held_after_ = holdings(reference_->path());
    }
    static void TearDownTestSuite() {
        before_.reset();
        reference_.reset();
    }

    // The calls of one kind the faultless night made, every step-th of them and the last.
    static std::vector<CallPoint> points(FileCall call, size_t step) {
        return every_nth_call(calls_, call, step);
    }

    // The module's counts of its letters in the audit trail, one for each night kept.
    static std::vector<std::string> counts_told(const fs::path& directory) {
        std::vector<std::string> counts;
        for (const AuditEntry& entry : AuditTrail::read_directory(directory))
            if (entry.summary.ends_with("Warning(s) Msg's Sent"))
                counts.push_back(entry.date + " " + entry.summary);
        return counts;
    }

    // The night with the fault: its report is true, the files sound, and once the fault is gone
    // the BBS comes to what a faultless night leaves, its audit trail's count of each night's
    // letters included (a night that failed counts none).
    static void expect_truthful_night(const CallPoint& point, int error) {
        SCOPED_TRACE(point.text() + " failing with " + std::to_string(error));
        TempDir directory;
        copy_directory(before_->path(), directory.path());
        FaultVfs::reset();
        FaultVfs::inject({point.file, point.call, point.index, error});
        const Outcome outcome = run_one_night(directory.path(), faulted_night, vfs_);
        EXPECT_EQ(FaultVfs::faults_injected(), 1) << "the night never reached the point";
        FaultVfs::reset();

        EXPECT_EQ(damaged_files(directory.path()), std::vector<std::string>{});
        const Holdings held = holdings(directory.path());
        if (outcome.kept) {
            EXPECT_TRUE(held == held_after_) << "reported kept, but the files lack the night";
            EXPECT_EQ(counts_told(directory.path()), counts_told(reference_->path()));
            return;
        }
        EXPECT_TRUE(held == held_before_)
            << "reported failed (" << outcome.message << "), but the files hold some of it";
        EXPECT_EQ(counts_told(directory.path()), counts_told(before_->path()));
        const Outcome rerun = run_one_night(directory.path(), faulted_night);
        ASSERT_TRUE(rerun.kept) << rerun.message;
        EXPECT_TRUE(holdings(directory.path()) == held_after_)
            << "the rerun differs from a night that never failed";
        EXPECT_EQ(counts_told(directory.path()), counts_told(reference_->path()));
    }

    static const char* vfs_;
    static std::unique_ptr<BbsDirectory> before_;
    static std::unique_ptr<TempDir> reference_;
    static Holdings held_before_;
    static Holdings held_after_;
    static std::vector<CallPoint> calls_;
};

const char* NightFault::vfs_ = nullptr;
std::unique_ptr<BbsDirectory> NightFault::before_;
std::unique_ptr<TempDir> NightFault::reference_;
Holdings NightFault::held_before_;
Holdings NightFault::held_after_;
std::vector<CallPoint> NightFault::calls_;

TEST_F(NightFault, TheFaultlessNightWarnsHoldsBackAndForgets) {
    // The fixture is what the table's cases rely on: a night that writes every file.
    EXPECT_EQ(held_after_.letters.size(), held_before_.letters.size() + 8);
    EXPECT_EQ(held_after_.ledger.size(), held_before_.ledger.size() + 8 - 4);
    EXPECT_TRUE(held_after_.kept_night.has_value());
    EXPECT_FALSE(held_before_.kept_night.has_value());
    std::vector<std::string> counts = counts_told(before_->path());
    counts.push_back(std::string(faulted_night) + " ZANTOK: 8 Warning(s) Msg's Sent");
    EXPECT_EQ(counts_told(reference_->path()), counts);
    for (const char* file : {"accounts.dat", "zantok.dat", "mail.dat", "nights.dat"}) {
        bool synced = false;
        for (const CallPoint& point : calls_)
            synced = synced || (point.file == file && point.call == FileCall::sync);
        EXPECT_TRUE(synced || std::string(file) == "accounts.dat") << file;
    }
}

TEST_F(NightFault, AFailedWriteLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::write, 7))
        expect_truthful_night(point, SQLITE_IOERR_WRITE);
}

TEST_F(NightFault, AFullDiskLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::write, 11))
        expect_truthful_night(point, SQLITE_FULL);
}

TEST_F(NightFault, AFailedSyncLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::sync, 1))
        expect_truthful_night(point, SQLITE_IOERR_FSYNC);
}

TEST_F(NightFault, AFailedTruncationLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::truncate, 1))
        expect_truthful_night(point, SQLITE_IOERR_TRUNCATE);
}

TEST_F(NightFault, AJournalThatCannotBeRemovedLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::remove, 1))
        expect_truthful_night(point, SQLITE_IOERR_DELETE);
}

TEST_F(NightFault, AFileThatCannotBeOpenedLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::open, 1))
        expect_truthful_night(point, SQLITE_CANTOPEN);
}

TEST_F(NightFault, ALockRefusedOnceLeavesTheNightWholeOrNotAtAll) {
    for (const CallPoint& point : points(FileCall::lock, 5))
        expect_truthful_night(point, SQLITE_BUSY);
}

// From a call on nothing more reaches the disk, as when the power fails; the files as they are
// on disk then are sound and hold the whole night or none of it, and a rerun is exact.
TEST_F(NightFault, ALostPowerSupplyLeavesTheNightWholeOrNotAtAll) {
    const size_t step = calls_.size() / 25 + 1;
    for (size_t at = 0; at < calls_.size(); at += step) {
        SCOPED_TRACE("power lost at " + calls_[at].text());
        TempDir directory;
        copy_directory(before_->path(), directory.path());
        FaultVfs::reset();
        FaultVfs::lose_power_at(static_cast<int>(at));
        run_one_night(directory.path(), faulted_night, vfs_);
        FaultVfs::reset();

        EXPECT_EQ(damaged_files(directory.path()), std::vector<std::string>{});
        const Holdings held = holdings(directory.path());
        if (held == held_after_)
            continue;
        EXPECT_TRUE(held == held_before_) << "the files hold part of the night";
        const Outcome rerun = run_one_night(directory.path(), faulted_night);
        ASSERT_TRUE(rerun.kept) << rerun.message;
        EXPECT_TRUE(holdings(directory.path()) == held_after_)
            << "the rerun differs from a night that never failed";
    }
}

}  // namespace
}  // namespace zantok::testing
