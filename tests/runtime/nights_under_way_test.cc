// The markers of nights under way as a start finds them: a night whose process has stopped is
// told once as interrupted, a night still at work is left to it (and no other night begins
// beside it), and a kept night's marker goes without a word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/kept_nights.h"
#include "runtime/night.h"
#include "runtime/nights_under_way.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const NightMoment marked_night{"2026-12-20", "02:30:00"};

// A process that has ended: a child of this one, gone and reaped.
HostProcess ended_process() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    HostProcess process = HostProcess::self();
    process.pid = child;
    return process;
}

// A child that runs until the object goes: its record as it gives it itself.
class RunningProcess {
  public:
    RunningProcess() {
        int told[2];
        if (::pipe(told) != 0 || ::pipe(hold_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(told[0]);
            ::close(hold_[1]);
            const std::string text = HostProcess::self().text();
            if (::write(told[1], text.data(), text.size()) < 0)
                ::_exit(1);
            ::close(told[1]);
            char byte;
            while (::read(hold_[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(hold_[0]);
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(told[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        ::close(told[0]);
        process_ = HostProcess::parse(text).value();
    }
    ~RunningProcess() { stop(); }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    const HostProcess& process() const { return process_; }
    void stop() {
        if (pid_ <= 0)
            return;
        ::close(hold_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    int hold_[2] = {-1, -1};
    pid_t pid_ = -1;
    HostProcess process_;
};

// A BBS whose record of nights exists, and the markers put into it.
class NightsUnderWay : public ::testing::Test {
  protected:
    NightsUnderWay()
        : bbs_(BbsContents{
              .classes = {{.name = "PREMIUM", .class_days = 30}},
              .accounts = {
                  {.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 500}}}) {
        Runtime runtime(options());
        attach_kept_nights(runtime);
    }

    RuntimeOptions options() const {
        RuntimeOptions options = bbs_.options();
        options.date = "2026-12-22";
        options.time = "03:00:00";
        return options;
    }
    fs::path mark(int64_t number, const HostProcess& process) const {
        const fs::path marker =
            bbs_.path() / MarkedNight{number, marked_night, process}.file_name();
        write_text(marker, "");
        return marker;
    }
    void record_as_ended(int64_t number) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((bbs_.path() / kept_nights_file_name).c_str(), &db), SQLITE_OK);
        const std::string insert =
            "INSERT INTO ended(night) VALUES (" + std::to_string(number) + ")";
        EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The entries telling that the marked night was interrupted, each as its date, time and
    // summary, once a runtime has started on the BBS.
    std::vector<std::string> told_after_a_start() const {
        { Runtime runtime(options()); }
        std::vector<std::string> told;
        for (const AuditEntry& entry : AuditTrail::read_directory(bbs_.path()))
            if (entry.summary.find("interrupted") != std::string::npos)
                told.push_back(entry.date + " " + entry.time + " " + entry.summary + " / " +
                               entry.detail);
        return told;
    }
    static std::string told_for(pid_t pid) {
        return "2026-12-22 03:00:00 " + interrupted_night_summary(marked_night) +
               " / the host process that ran it (pid " + std::to_string(pid) +
               ") stopped before the night ended";
    }

    BbsDirectory bbs_;
};

TEST_F(NightsUnderWay, ANightWhoseProcessStoppedIsToldOnceAndItsMarkerGoes) {
    struct Case {
        const char* what;
        HostProcess process;
    };
    HostProcess another_boot = HostProcess::self();
    another_boot.boot = "00000000-0000-0000-0000-000000000000";
    const Case cases[] = {
        {"its process ended", ended_process()},
        {"the machine started again since", another_boot},
        {"its process is this one, which runs no night", HostProcess::self()},
    };
    int64_t number = 1;
    std::vector<std::string> told;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path marker = mark(number++, c.process);
        told.push_back(told_for(c.process.pid));
        EXPECT_EQ(told_after_a_start(), told);
        EXPECT_FALSE(fs::exists(marker));
        // Once: the next start finds nothing more to tell.
        EXPECT_EQ(told_after_a_start(), told);
    }
}

// Just short of it: the process still runs, or runs where its id means nothing here (another
// process namespace); a kept night's marker, and a file that only looks like a marker.
TEST_F(NightsUnderWay, ANightStillAtWorkOrKeptIsNotToldAsInterrupted) {
    RunningProcess running;
    HostProcess elsewhere = ended_process();
    elsewhere.space = "1";
    const fs::path at_work = mark(1, running.process());
    const fs::path in_another_space = mark(2, elsewhere);
    const fs::path kept = mark(3, ended_process());
    record_as_ended(3);
    const fs::path lookalike = bbs_.path() / (std::string(night_marker_prefix) + "4_someday");
    write_text(lookalike, "");

    EXPECT_EQ(told_after_a_start(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(at_work));
    EXPECT_TRUE(fs::exists(in_another_space));
    EXPECT_FALSE(fs::exists(kept)) << "a kept night's marker goes";
    EXPECT_TRUE(fs::exists(lookalike));

    // Once its process stops, the night is told.
    running.stop();
    EXPECT_EQ(told_after_a_start(), std::vector<std::string>{told_for(running.process().pid)});
    EXPECT_FALSE(fs::exists(at_work));
    EXPECT_TRUE(fs::exists(in_another_space));
}

// No night begins while another is at work on the BBS; once that one is over, the next runs.
TEST_F(NightsUnderWay, ANightIsRefusedWhileAnotherIsUnderWayAndRunsOnceItIsOver) {
    RunningProcess running;
    const fs::path marker = mark(1, running.process());
    {
        ModuleHarness harness(bbs_.path(), options());
        harness.start();
        try {
            run_night(harness.runtime());
            ADD_FAILURE() << "a night ran beside another";
        } catch (const HostError& error) {
            EXPECT_THAT(error.what(),
                        HasSubstr("the night cannot begin: the night of 2026-12-20 begun at "
                                  "02:30:00 is under way (pid " +
                                  std::to_string(running.process().pid) + ")"));
        }
        EXPECT_FALSE(kept_night_time(harness.runtime(), "2026-12-22").has_value());
    }
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(AuditTrail::read_directory(bbs_.path()).back().summary, failed_night_summary);

    running.stop();
    ModuleHarness harness(bbs_.path(), options());
    harness.start();
    run_night(harness.runtime());
    EXPECT_TRUE(kept_night_time(harness.runtime(), "2026-12-22").has_value());
    EXPECT_FALSE(fs::exists(marker));
}

// A runtime of this process started while a night of it is at work takes that night for what
// it is: its own marker is left alone, and the night is kept.
TEST_F(NightsUnderWay, ARuntimeStartedDuringANightOfThisProcessLeavesThatNightAlone) {
    ModuleHarness harness(bbs_.path(), options());
    harness.start();
    int markers_seen = 0;
    run_atomic_night(harness.runtime(), [&] {
        Runtime beside(options());
        for (const auto& entry : fs::directory_iterator(bbs_.path()))
            markers_seen += entry.path().filename().string().starts_with(night_marker_prefix);
    });
    EXPECT_EQ(markers_seen, 1);
    EXPECT_TRUE(kept_night_time(harness.runtime(), "2026-12-22").has_value());
    EXPECT_EQ(told_after_a_start(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zantok::testing
