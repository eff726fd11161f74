// The night's report: who it says was held back by the ledger, read off the order of the module's
// ledger reads; and the observer that watched before the night, which goes on hearing it.
#include "sysop/night_report.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_services_wrapper.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

bool is_ledger(const char* name) {
    return name != nullptr && strcasecmp(name, ledger_layout::file_name) == 0;
}

std::string user_id_at(const void* key) {
    const char* text = static_cast<const char*>(key);
    return std::string(text, strnlen(text, account_layout::user_id.width));
}

// In front of the module's host: writes down each call the module makes on the ledger, with
// whether a read found the entry, in the order the module makes them.
class LedgerCallLog final : public HostServicesWrapper {
  public:
    explicit LedgerCallLog(HostServices& host) : HostServicesWrapper(host) {}

    Strings calls;

    DatabaseHandle open_database(const char* name, int16_t record_length, int16_t unused1,
                                 int16_t unused2) override {
        DatabaseHandle database =
            HostServicesWrapper::open_database(name, record_length, unused1, unused2);
        if (is_ledger(name))
            ledger_ = database;
        return database;
    }
    void select_database(DatabaseHandle database) override {
        selected_.push_back(database);
        HostServicesWrapper::select_database(database);
    }
    void restore_database() override {
        if (!selected_.empty())
            selected_.pop_back();
        HostServicesWrapper::restore_database();
    }
    int16_t read_record(void* buffer, const void* key, int16_t key_number, int16_t operation,
                        int16_t lock) override {
        int16_t found = HostServicesWrapper::read_record(buffer, key, key_number, operation, lock);
        if (on_ledger())
            calls.push_back("read " + user_id_at(key) + (found != 0 ? " found" : " none"));
        return found;
    }
    int16_t delete_record() override {
        int16_t removed = HostServicesWrapper::delete_record();
        if (on_ledger())
            calls.push_back(removed != 0 ? "delete" : "delete nothing");
        return removed;
    }
    int16_t insert_record(const void* record) override {
        int16_t added = HostServicesWrapper::insert_record(record);
        if (on_ledger())
            calls.push_back("insert " + user_id_at(record));
        return added;
    }

  private:
    bool on_ledger() const {
        return ledger_ != nullptr && !selected_.empty() && selected_.back() == ledger_;
    }

    DatabaseHandle ledger_ = nullptr;
    std::vector<DatabaseHandle> selected_;
};

// Everyone in PREMIUM (30 days); 5 days and 50 credits are below both thresholds (7 days, 100
// credits), 30 days and 900 credits above them. Option 9 no: a due user without an entry is
// warned once and entered.
TEST(NightReport, TheModulesSecondLedgerReadOfADueUserIsWhatHoldsItsLetterBack) {
    TestBbs bbs({.prompts = {{9, "false"}},
                 .classes = {{.name = "PREMIUM", .class_days = 30}},
                 .accounts = {
                     // Due, and the entry of the same class stands: held back.
                     {.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 50},
                     // Due; the entry of another class is forgotten first: warned.
                     {.user_id = "BOB", .class_name = "PREMIUM", .days_left = 5, .credits = 50},
                     // Due, no entry: warned.
                     {.user_id = "CAROL", .class_name = "PREMIUM", .days_left = 5, .credits = 50},
                     // Risen above the entry and not due: forgotten.
                     {.user_id = "DAVE", .class_name = "PREMIUM", .days_left = 30, .credits = 900},
                     // Not due, no entry.
                     {.user_id = "EVE", .class_name = "PREMIUM", .days_left = 30, .credits = 900},
                     // Not due; the entry (of more than the account has) stands: one read that
                     // finds it, which holds nothing back.
                     {.user_id = "FRED", .class_name = "PREMIUM", .days_left = 30, .credits = 900},
                 }});
    bbs.seed_entry({"ALICE", "PREMIUM", 5, 50});
    bbs.seed_entry({"BOB", "OTHER", 5, 50});
    bbs.seed_entry({"DAVE", "PREMIUM", 5, 50});
    bbs.seed_entry({"FRED", "PREMIUM", 60, 2000});
    LedgerCallLog log(bbs.recorder());
    bbs.start(&log);

    const NightReport report = run_night(bbs.runtime());

    // The reconciliation reads every entry first; record_warning reads a due user's again.
    EXPECT_EQ(log.calls, (Strings{
                             "read ALICE found",
                             "read ALICE found",
                             "read BOB found",
                             "delete",
                             "read BOB none",
                             "insert BOB",
                             "read CAROL none",
                             "read CAROL none",
                             "insert CAROL",
                             "read DAVE found",
                             "delete",
                             "read EVE none",
                             "read FRED found",
                         }));
    EXPECT_EQ(report.held_back, Strings{"ALICE"});
    Strings warned;
    for (const StoredLetter& letter : report.letters) warned.push_back(letter.addressee);
    EXPECT_EQ(warned, (Strings{"BOB", "CAROL"}));
}

// --- The report's rule, with a module double that calls in the order a test gives -------------

enum class Step {
    next_account,   // the walk's next read of the account database (the first, at the start)
    read_ledger,    // an equal read of the ledger by the account's user-id
    delete_entry,   // delete_record on the ledger, of what it read last
    read_account,   // an equal read of the account database by the account's user-id
    fail_the_night  // a host error, as a failed write would raise
};

std::vector<Step> script;
uint8_t double_account[account_layout::size];
bool walk_started = false;

void run_step(Step step) {
    HostServices& host = zantok::host();
    switch (step) {
        case Step::next_account:
            host.select_database(host.variables().account_database);
            host.read_record(double_account, double_account, 0,
                             walk_started ? read_first_greater : read_first, 0);
            walk_started = true;
            host.restore_database();
            return;
        case Step::read_account: {
            uint8_t record[account_layout::size];
            host.select_database(host.variables().account_database);
            host.read_record(record, double_account, 0, read_equal, 0);
            host.restore_database();
            return;
        }
        case Step::read_ledger:
        case Step::delete_entry: {
            DatabaseHandle ledger = host.open_database(
                ledger_layout::file_name, static_cast<int16_t>(ledger_layout::size), 0, 0);
            host.select_database(ledger);
            uint8_t entry[ledger_layout::size];
            if (step == Step::read_ledger)
                host.read_record(entry, double_account, 0, read_equal, 0);
            else
                host.delete_record();
            host.restore_database();
            return;
        }
        case Step::fail_the_night:
            throw HostError("the double's night failed");
    }
}

void scripted_night() {
    walk_started = false;
    for (Step step : script) run_step(step);
}

ModuleRecord double_record{};

void double_entry() {
    double_record.slot7_nightly = &scripted_night;
    zantok::host().register_module(&double_record);
}

// ALICE and BOB, each with a ledger entry, and the double started on them.
class NightReportRule : public ::testing::Test {
  protected:
    NightReportRule()
        : directory_({.classes = {{.name = "PREMIUM", .class_days = 30}},
                      .accounts = {{.user_id = "ALICE", .class_name = "PREMIUM"},
                                   {.user_id = "BOB", .class_name = "PREMIUM"}}}),
          runtime_(directory_.options()) {
        DatabaseHandle ledger = runtime_.store().open(ledger_layout::file_name,
                                                      static_cast<int16_t>(ledger_layout::size));
        runtime_.store().put(ledger, encode_ledger_entry({"ALICE", "PREMIUM", 5, 50}));
        runtime_.store().put(ledger, encode_ledger_entry({"BOB", "PREMIUM", 5, 50}));
        runtime_.store().commit();
        runtime_.start_module(&double_entry);
    }

    BbsDirectory directory_;
    Runtime runtime_;
};

TEST_F(NightReportRule, OnlyAnAccountsSecondLedgerReadThatFindsTheEntryHoldsItBack) {
    using enum Step;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Strings held_back;
    };
    const Case cases[] = {
        {"one read that finds the entry", {next_account, read_ledger}, {}},
        {"a second read that finds it", {next_account, read_ledger, read_ledger}, {"ALICE"}},
        {"one read for each of two accounts",
         {next_account, read_ledger, next_account, read_ledger},
         {}},
        {"the second account's second read",
         {next_account, read_ledger, next_account, read_ledger, read_ledger},
         {"BOB"}},
        {"an equal read of the account database between",
         {next_account, read_ledger, read_account},
         {}},
        // Last: it forgets ALICE's entry.
        {"a second read after the entry was forgotten",
         {next_account, read_ledger, delete_entry, read_ledger},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = c.steps;
        EXPECT_EQ(run_night(runtime_).held_back, c.held_back);
    }
}

// Counts the hooks it hears; it watched before the night began.
class HookCounter final : public RuntimeObserver {
  public:
    int reads = 0;
    int deletes = 0;
    Strings audit;

    void record_read(const std::string&, int16_t, const uint8_t*) override { ++reads; }
    void record_deleted(const std::string&, const uint8_t*) override { ++deletes; }
    void audit_written(const std::string& summary, const std::string&) override {
        audit.push_back(summary);
    }
};

TEST_F(NightReportRule, TheObserverWatchingBeforeTheNightHearsItAllAndWatchesOnAfterIt) {
    HookCounter before;
    runtime_.set_observer(&before);
    script = {Step::next_account, Step::read_ledger, Step::delete_entry, Step::next_account};
    const NightReport report = run_night(runtime_);
    EXPECT_EQ(before.reads, 2 + 1);
    EXPECT_EQ(before.deletes, 1);
    EXPECT_EQ(report.ledger_removed.size(), 1u);
    EXPECT_EQ(runtime_.observer(), &before);

    script = {Step::next_account, Step::fail_the_night};
    EXPECT_THROW(run_night(runtime_), HostError);
    EXPECT_EQ(before.reads, 2 + 1 + 1);
    EXPECT_EQ(before.audit, Strings{failed_night_summary}) << "the failure's entry is heard";
    EXPECT_EQ(runtime_.observer(), &before) << "a failed night leaves the observer in place";
    runtime_.set_observer(nullptr);
}

}  // namespace
}  // namespace zantok::testing
