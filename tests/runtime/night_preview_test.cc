// A preview night: run on the BBS itself, rolled back, and nothing of it reaches the BBS's files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/host_error.h"
#include "runtime/kept_nights.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"
#include "runtime/night.h"
#include "runtime/runtime.h"
#include "runtime/text_files.h"
#include "sysop/night_report.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/held_lock.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

// Every audit entry the runtime writes, held back or not.
struct AuditWatcher final : RuntimeObserver {
    void audit_written(const std::string& summary, const std::string&) override {
        summaries.push_back(summary);
    }
    std::vector<std::string> summaries;
};

RuntimeOptions options_on(const fs::path& directory, bool preview) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = "2026-12-23";
    options.time = "03:00:00";
    options.preview = preview;
    options.busy_timeout = std::chrono::milliseconds(200);
    return options;
}

// ALICE and BOB are due tonight; PREMIUM.LOW and DAY5.LOW are the sysop's letter files.
class PreviewNight : public ::testing::Test {
  protected:
    PreviewNight() {
        testing::write_prompt_file(dir_.path(), testing::standard_prompt_entries());
        write_text(dir_.path() / "ZANTOK.MDF", "Name: Account Warnings\n");
        write_text(dir_.path() / "PREMIUM.LOW", "Dear premium member,\r\n");
        write_text(dir_.path() / "DAY5.LOW", "Five days left.\r\n");
        Runtime runtime(options_on(dir_.path(), false));
        testing::put_class(runtime, {.name = "PREMIUM", .class_days = 30});
        testing::put_account(
            runtime, {.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 500});
        testing::put_account(
            runtime, {.user_id = "BOB", .class_name = "PREMIUM", .days_left = 30, .credits = 50});
    }

    // A real night of another date, which makes the mail store, the ledger, the record of kept
    // nights, the delivery log and the audit trail; CAROL becomes due after it.
    void run_a_real_night_first() {
        RuntimeOptions options = options_on(dir_.path(), false);
        options.date = "2026-12-22";
        testing::ModuleHarness harness(dir_.path(), options);
        harness.start();
        run_atomic_night(harness.runtime());
        harness.shutdown();
        testing::put_account(
            harness.runtime(),
            {.user_id = "CAROL", .class_name = "PREMIUM", .days_left = 2, .credits = 500});
    }

    testing::ModuleHarness& started_preview() {
        harness_ =
            std::make_unique<testing::ModuleHarness>(dir_.path(), options_on(dir_.path(), true));
        harness_->start();
        return *harness_;
    }

    std::vector<std::string> addressees(Runtime& runtime) {
        std::vector<std::string> names;
        for (const StoredLetter& letter : runtime.mail().letters())
            names.push_back(letter.addressee);
        return names;
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::ModuleHarness> harness_;
};

TEST_F(PreviewNight, APreviewLeavesEveryFileOfTheBbsByteForByteAndMakesNone) {
    struct Case {
        const char* what;
        bool nights_before;
        std::vector<std::string> previewed;
    };
    for (const Case& c : {Case{"a BBS that never ran a night", false, {"ALICE", "BOB"}},
                          Case{"a BBS that has run a night", true, {"CAROL"}}}) {
        SCOPED_TRACE(c.what);
        if (c.nights_before)
            run_a_real_night_first();
        const std::map<std::string, std::string> before = testing::directory_snapshot(dir_.path());
        std::vector<std::string> seen;
        {
            Runtime& runtime = started_preview().runtime();
            const std::vector<std::string> kept_before = addressees(runtime);
            run_preview_night(runtime, [&] {
                for (const std::string& addressee : addressees(runtime)) seen.push_back(addressee);
            });
            EXPECT_EQ(addressees(runtime), kept_before);
            EXPECT_FALSE(kept_night_time(runtime, "2026-12-23").has_value());
            harness_->shutdown();
            harness_.reset();
        }
        EXPECT_EQ(testing::directory_snapshot(dir_.path()), before);
        // What the night wrote was there to read before the rollback.
        std::vector<std::string> tonight(seen.end() - static_cast<long>(c.previewed.size()),
                                         seen.end());
        EXPECT_EQ(tonight, c.previewed);
    }
}

// The preview is no night that ran: the real night of the same date after it finds no record of
// it and warns each due user once.
TEST_F(PreviewNight, ARealNightAfterAPreviewWarnsAsIfThePreviewHadNotBeen) {
    run_preview_night(started_preview().runtime());
    harness_.reset();
    testing::ModuleHarness real(dir_.path(), options_on(dir_.path(), false));
    real.start();
    EXPECT_FALSE(kept_night_time(real.runtime(), "2026-12-23").has_value());
    run_atomic_night(real.runtime());
    EXPECT_EQ(addressees(real.runtime()), (std::vector<std::string>{"ALICE", "BOB"}));
    EXPECT_EQ(testing::read_text(dir_.path() / "ZANTOK.LOG"),
              "2026-12-23 03:00:00: Warning message sent to ALICE.\n"
              "2026-12-23 03:00:00: Warning message sent to BOB.\n");
}

// Whatever stops a preview (the module's routine meeting a lock, or the reader of its letters) is
// passed on once the night is rolled back, and no failure is audited in the BBS's trail.
TEST_F(PreviewNight, APreviewThatFailsPassesTheFailureOnAfterTheRollback) {
    run_a_real_night_first();
    const std::map<std::string, std::string> before = testing::directory_snapshot(dir_.path());
    struct Case {
        const char* what;
        bool lock_mail;
        const char* failure;
    };
    const Case cases[] = {
        {"the reader of the letters fails", false, "the letters cannot be shown"},
        {"the module meets a lock", true,
         "mail_submit: the letter cannot be stored: mail.dat is locked by another process; "
         "waited 200 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        AuditWatcher watcher;
        {
            std::unique_ptr<testing::HeldLock> lock;
            if (c.lock_mail)
                lock = std::make_unique<testing::HeldLock>(dir_.path() / MailStore::file_name,
                                                           testing::HeldLock::Kind::write);
            Runtime& runtime = started_preview().runtime();
            runtime.set_observer(&watcher);
            try {
                run_preview_night(runtime, [] { throw HostError("the letters cannot be shown"); });
            } catch (const HostError& error) {
                why = error.what();
            }
            runtime.set_observer(nullptr);
            EXPECT_FALSE(runtime.store().in_night());
            EXPECT_FALSE(runtime.text_files().in_night());
            harness_.reset();
        }
        EXPECT_EQ(why, c.failure);
        for (const std::string& summary : watcher.summaries)
            EXPECT_NE(summary, failed_night_summary);
        EXPECT_EQ(testing::directory_snapshot(dir_.path()), before);
    }
}

}  // namespace
}  // namespace zantok
