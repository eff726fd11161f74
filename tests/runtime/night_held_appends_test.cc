// What a kept night appends, held in its transaction: the module sees its log as it always did,
// the lines reach the files once the night is kept, lines a file refuses after the commit wait
// and are appended once, and outside a night everything is appended at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/module_reset.h"
#include "frame/startup.h"
#include "host/host_services_wrapper.h"
#include "runtime/audit_trail.h"
#include "runtime/host_error.h"
#include "runtime/kept_nights.h"
#include "runtime/mail_store.h"
#include "runtime/night.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_text;
using testing::write_text;

const std::string logged = "2026-12-22 03:00:00: Warning message sent to ";

// After each of the module's writes to the delivery log, where the module would find the log's
// end: the handle sought to its end, and its position asked.
class LogEnds final : public HostServicesWrapper {
  public:
    explicit LogEnds(HostServices& host) : HostServicesWrapper(host) {}
    int16_t write_text_file(TextFileHandle file, const char* text) override {
        const int16_t result = HostServicesWrapper::write_text_file(file, text);
        seek_text_file(file, 0, seek_from_end);
        ends.push_back(text_file_position(file));
        return result;
    }
    std::vector<int32_t> ends;
};

// ALICE, BOB and CAROL are due tonight; option 11 sends a letter every night.
class HeldAppendsNight : public ::testing::Test {
  protected:
    HeldAppendsNight() {
        testing::write_prompt_file(
            dir_.path(), testing::overlaid(testing::standard_prompt_entries(), {{11, "true"}}));
        write_text(dir_.path() / "ZANTOK.MDF", "Name: Account Warnings\n");
        runtime_ = std::make_unique<Runtime>(options());
        testing::put_class(*runtime_, {.name = "PREMIUM", .class_days = 30});
        for (const char* user : {"ALICE", "BOB", "CAROL"})
            testing::put_account(
                *runtime_,
                {.user_id = user, .class_name = "PREMIUM", .days_left = 5, .credits = 500});
    }
    ~HeldAppendsNight() override { bind_module_host(nullptr); }

    RuntimeOptions options() const {
        RuntimeOptions options;
        options.directory = dir_.path();
        options.date = "2026-12-22";
        options.time = "03:00:00";
        return options;
    }
    void start(HostServices* host = nullptr) {
        reset_module_to_loaded();
        runtime_->start_module(&_INIT__ZANTOK, host);
    }
    fs::path log() const { return dir_.path() / "ZANTOK.LOG"; }
    std::vector<std::string> summaries() const {
        std::vector<std::string> all;
        for (const AuditEntry& entry : AuditTrail::read_directory(dir_.path()))
            all.push_back(entry.summary);
        return all;
    }
    std::string night_lines() const {
        return logged + "ALICE.\n" + logged + "BOB.\n" + logged + "CAROL.\n";
    }

    testing::TempDir dir_;
    std::unique_ptr<Runtime> runtime_;
};

// The log's end as the module finds it moves with each line it writes, as it did when each line
// went to the file at once, though none is on disk until the night is kept.
TEST_F(HeldAppendsNight, TheModuleFindsTheLogsEndWhereItsLinesWouldPutIt) {
    const std::string earlier = "an earlier line\n";
    write_text(log(), earlier);
    LogEnds ends(*runtime_);
    start(&ends);
    run_atomic_night(*runtime_);
    const int32_t line = static_cast<int32_t>(logged.size() + std::string("ALICE.\n").size());
    const int32_t start_at = static_cast<int32_t>(earlier.size());
    EXPECT_EQ(ends.ends, (std::vector<int32_t>{start_at + line, start_at + 2 * line - 2,
                                               start_at + 3 * line - 2}));
    EXPECT_EQ(read_text(log()), earlier + night_lines());
}

// A file that refuses the night's lines after its commit leaves the night kept; the lines wait
// in nights.dat and the trail says so; no runtime starts while they cannot be appended, and once
// the file takes them the next start appends them, once. Just short of it: a night whose files
// take its lines leaves nothing waiting and says nothing of it.
TEST_F(HeldAppendsNight, LinesAFileRefusesAfterTheCommitWaitAndAreAppendedOnce) {
    start();
    run_atomic_night(*runtime_);
    EXPECT_EQ(read_text(log()), night_lines());
    std::vector<std::string> told = summaries();
    EXPECT_EQ(std::count(told.begin(), told.end(), waiting_appends_summary), 0);

    // The log is made a directory once the module has written to it: its lines cannot go.
    run_atomic_night(*runtime_, [&] {
        fs::remove(log());
        fs::create_directory(log());
    });
    EXPECT_EQ(runtime_->mail().letters().size(), 6u) << "the night is kept";
    const std::vector<AuditEntry> trail = AuditTrail::read_directory(dir_.path());
    ASSERT_GE(trail.size(), 2u);
    EXPECT_EQ(trail.back().summary, waiting_appends_summary);
    EXPECT_THAT(trail.back().detail, HasSubstr(log().string()));
    EXPECT_EQ(trail[trail.size() - 2].summary, "ZANTOK: 3 Warning(s) Msg's Sent")
        << "the trail took its own lines";
    try {
        Runtime refused(options());
        ADD_FAILURE() << "a runtime started while the night's lines could not be appended";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr(log().string()));
        EXPECT_THAT(error.what(), HasSubstr("waits in nights.dat"));
    }

    fs::remove(log());
    { Runtime started(options()); }
    EXPECT_EQ(read_text(log()), night_lines());
    { Runtime started_again(options()); }
    EXPECT_EQ(read_text(log()), night_lines());
}

// A host that runs one night after another without starting again: what waits goes to the files
// as the next night begins, ahead of that night's own lines.
TEST_F(HeldAppendsNight, WhatWaitsIsAppendedAsTheNextNightBeginsAheadOfItsOwnLines) {
    start();
    run_atomic_night(*runtime_, [&] {
        fs::remove(log());
        fs::create_directory(log());
    });
    fs::remove(log());
    std::string log_during_the_next_night;
    run_atomic_night(*runtime_, [&] { log_during_the_next_night = read_text(log()); });
    EXPECT_EQ(log_during_the_next_night, night_lines());
    EXPECT_EQ(read_text(log()), night_lines() + night_lines());
}

// A night that fails leaves every file but the audit trail as it was, nights.dat included; a
// kept night does not.
TEST_F(HeldAppendsNight, AFailedNightLeavesEveryFileButTheTrailAsItWas) {
    start();
    run_atomic_night(*runtime_);
    auto before = testing::directory_snapshot(dir_.path());
    EXPECT_THROW(run_atomic_night(*runtime_, [] { throw HostError("the report cannot be made"); }),
                 HostError);
    auto after = testing::directory_snapshot(dir_.path());
    EXPECT_NE(after.at("AUDIT.LOG"), before.at("AUDIT.LOG"));
    after.erase("AUDIT.LOG");
    before.erase("AUDIT.LOG");
    EXPECT_TRUE(after == before) << "a failed night changed the BBS's files";

    run_atomic_night(*runtime_);
    EXPECT_NE(testing::directory_snapshot(dir_.path()).at(kept_nights_file_name),
              before.at(kept_nights_file_name));
}

// Outside a kept night nothing waits: an audit entry, and a line of a text file opened for
// appending, are in their files as soon as they are written, and so they are in a night that is
// not kept (run_preview_night without RuntimeOptions::preview).
TEST_F(HeldAppendsNight, OutsideAKeptNightEverythingIsAppendedAtOnce) {
    runtime_->audit().write("ENTRY", "written at once");
    EXPECT_EQ(AuditTrail::read_directory(dir_.path()).back().summary, "ENTRY");
    TextFileHandle file = runtime_->open_text_file("NOTES.LOG", "at");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(runtime_->write_text_file(file, "a line\n"), 0);
    EXPECT_EQ(read_text(dir_.path() / "NOTES.LOG"), "a line\n");
    runtime_->close_text_file(file);

    start();
    std::string log_during_the_night;
    run_preview_night(*runtime_, [&] { log_during_the_night = read_text(log()); });
    EXPECT_EQ(log_during_the_night, night_lines());
}

}  // namespace
}  // namespace zantok
