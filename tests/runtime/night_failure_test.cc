// A night that cannot be kept: rolled back whole, passed on, and recorded in the audit trail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/held_lock.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::HeldLock;

const std::string failed_summary = "ZANTOK: the night failed; nothing of it was kept";

// Notes, for each audit entry, whether the keyed store was still inside the night.
struct AuditWatcher final : RuntimeObserver {
    explicit AuditWatcher(Runtime& runtime) : runtime(runtime) {}
    void audit_written(const std::string& summary, const std::string&) override {
        seen.push_back(summary + (runtime.store().in_night() ? " (in the night)" : ""));
    }
    Runtime& runtime;
    std::vector<std::string> seen;
};

// ALICE and BOB are due tonight (PREMIUM, 30 class days; 7 days and 100 credits the thresholds);
// the mail store and the ledger exist, and no runtime is open on them.
class FailedNight : public ::testing::Test {
  protected:
    FailedNight() {
        testing::write_prompt_file(dir_.path(), testing::standard_prompt_entries());
        RuntimeOptions options;
        options.directory = dir_.path();
        Runtime runtime(options);
        testing::put_class(runtime, ClassFields{.name = "PREMIUM", .class_days = 30});
        testing::put_account(
            runtime,
            AccountFields{
                .user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 500});
        testing::put_account(
            runtime,
            AccountFields{
                .user_id = "BOB", .class_name = "PREMIUM", .days_left = 30, .credits = 50});
        runtime.mail().open();
        runtime.store().close(runtime.store().open(ledger_layout::file_name, ledger_layout::size));
    }

    // The module started on the BBS, waiting 200 ms for a lock.
    testing::ModuleHarness& started() {
        RuntimeOptions options;
        options.busy_timeout = std::chrono::milliseconds(200);
        harness_ = std::make_unique<testing::ModuleHarness>(dir_.path(), options);
        harness_->start();
        return *harness_;
    }

    // What the files hold, seen by a runtime of its own.
    std::vector<std::string> letters_kept() {
        RuntimeOptions options;
        options.directory = dir_.path();
        Runtime runtime(options);
        std::vector<std::string> addressees;
        for (const auto& letter : runtime.mail().letters()) addressees.push_back(letter.addressee);
        return addressees;
    }
    int64_t ledger_entries_kept() {
        RuntimeOptions options;
        options.directory = dir_.path();
        Runtime runtime(options);
        KeyedStore& store = runtime.store();
        return store.count(store.open(ledger_layout::file_name, ledger_layout::size));
    }
    std::vector<AuditEntry> trail() { return AuditTrail::read_directory(dir_.path()); }
    std::vector<AuditEntry> entries_since(size_t first) {
        std::vector<AuditEntry> all = trail();
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }
    static std::ptrdiff_t count_of(const std::vector<AuditEntry>& entries,
                                   const std::string& summary) {
        return std::count_if(entries.begin(), entries.end(),
                             [&](const AuditEntry& entry) { return entry.summary == summary; });
    }

    std::string night_failure(Runtime& runtime) {
        try {
            run_night(runtime);
        } catch (const HostError& error) {
            return error.what();
        }
        ADD_FAILURE() << "the night was kept";
        return "";
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::ModuleHarness> harness_;
};

// The module's entry of the night it ran is told to the observer as the night goes, but goes with
// the night: the trail holds the failure's entry, and no count of letters that were not kept.
TEST_F(FailedNight, ACommitThatMeetsALockLosesTheNightAndTheTrailHoldsOnlyItsFailure) {
    const size_t trail_before = trail().size();
    std::string why;
    {
        HeldLock lock(dir_.path() / MailStore::file_name, HeldLock::Kind::read);
        Runtime& runtime = started().runtime();
        AuditWatcher watcher(runtime);
        runtime.set_observer(&watcher);
        why = night_failure(runtime);
        runtime.set_observer(nullptr);
        EXPECT_EQ(why,
                  "the night's letters and ledger changes cannot be committed: mail.dat is locked "
                  "by another process; waited 200 ms");
        // The module's own entry ends the night it ran; the failure's comes after the rollback.
        EXPECT_EQ(watcher.seen, (std::vector<std::string>{
                                    "ZANTOK: 2 Warning(s) Msg's Sent (in the night)",
                                    failed_summary,
                                }));
    }
    const std::vector<AuditEntry> tonight = entries_since(trail_before);
    ASSERT_FALSE(tonight.empty());
    EXPECT_EQ(tonight.back().summary, failed_summary);
    EXPECT_EQ(tonight.back().detail, why);
    EXPECT_EQ(count_of(tonight, "ZANTOK: 2 Warning(s) Msg's Sent"), 0);
    harness_.reset();
    EXPECT_EQ(letters_kept(), std::vector<std::string>{});
    EXPECT_EQ(ledger_entries_kept(), 0);

    // The rerun warns each of them once, and the trail counts its letters once.
    run_night(started().runtime());
    harness_.reset();
    EXPECT_EQ(letters_kept(), (std::vector<std::string>{"ALICE", "BOB"}));
    EXPECT_EQ(ledger_entries_kept(), 2);
    EXPECT_EQ(count_of(trail(), "ZANTOK: 2 Warning(s) Msg's Sent"), 1);
    EXPECT_EQ(trail().back().summary, "ZANTOK: 2 Warning(s) Msg's Sent");
}

TEST_F(FailedNight, ANightInsideANightIsRefusedAndTheOuterOneIsLeftAsItWas) {
    Runtime& runtime = started().runtime();
    runtime.mail().open();
    runtime.store().begin_night();
    testing::put_account(runtime, AccountFields{.user_id = "CAROL", .class_name = "PREMIUM"});
    EXPECT_THAT(night_failure(runtime), HasSubstr("a night is under way already"));
    EXPECT_TRUE(runtime.store().in_night());
    runtime.store().end_night(true);
    EXPECT_TRUE(testing::stored_account(runtime, "CAROL").has_value());
}

// Another process writes to mail.dat all night: the module's first letter cannot be stored, and
// the host error stops the module inside its routine.
TEST_F(FailedNight, TheModulesFailureIsAuditedAfterTheRollback) {
    std::string why;
    {
        HeldLock lock(dir_.path() / MailStore::file_name, HeldLock::Kind::write);
        Runtime& runtime = started().runtime();
        AuditWatcher watcher(runtime);
        runtime.set_observer(&watcher);
        why = night_failure(runtime);
        runtime.set_observer(nullptr);
        EXPECT_EQ(why,
                  "mail_submit: the letter cannot be stored: mail.dat is locked by another "
                  "process; waited 200 ms");
        EXPECT_EQ(watcher.seen, std::vector<std::string>{failed_summary});
    }
    EXPECT_EQ(trail().back().summary, failed_summary);
    EXPECT_EQ(trail().back().detail, why);
    harness_.reset();
    EXPECT_EQ(letters_kept(), std::vector<std::string>{});
    EXPECT_EQ(ledger_entries_kept(), 0);
}

TEST_F(FailedNight, WhenTheTrailRefusesTheFailuresEntryTheNightsFailureIsStillWhatIsSaid) {
    {
        HeldLock lock(dir_.path() / MailStore::file_name, HeldLock::Kind::write);
        Runtime& runtime = started().runtime();
        // An audit trail that cannot be appended to, from now on.
        fs::remove(dir_.path() / AuditTrail::file_name);
        fs::create_directory(dir_.path() / AuditTrail::file_name);
        const std::string why = night_failure(runtime);
        EXPECT_THAT(why, ::testing::StartsWith("mail_submit: the letter cannot be stored: mail.dat "
                                               "is locked by another process; waited 200 ms"));
        EXPECT_THAT(why, HasSubstr("the audit trail could not record that the night failed"));
        EXPECT_THAT(why, HasSubstr(AuditTrail::file_name));
    }
    harness_.reset();
    EXPECT_EQ(letters_kept(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zantok
