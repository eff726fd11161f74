// A night killed at every kind of point, from its start through its letters and its commit to the
// appends of its lines, and the next night after it: the delivery log and the audit trail then
// hold each kept letter's line and each kept night's count once, nothing of a night that was not
// kept, and one entry for each night that was cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/audit_trail.h"
#include "runtime/host_clock.h"
#include "runtime/kept_nights.h"
#include "runtime/mail_store.h"
#include "runtime/nights_under_way.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"
#include "tests/runtime/kill_vfs.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_table.h"
#include "tests/support/forked_check.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

constexpr int account_count = 12;
constexpr int due_count = 8;  // USER000..USER007, every night (a letter every night)
const NightMoment first_night{"2026-12-21", "03:00:00"};
const NightMoment killed_night{"2026-12-22", "03:00:00"};
const NightMoment next_night{"2026-12-23", "03:00:00"};

std::string user(int number) {
    std::ostringstream name;
    name << "USER" << std::setw(3) << std::setfill('0') << number;
    return name.str();
}

std::vector<AccountFields> accounts() {
    std::vector<AccountFields> all;
    for (int number = 0; number < account_count; ++number) {
        const bool due = number < due_count;
        all.push_back({.user_id = user(number),
                       .class_name = "PREMIUM",
                       .days_left = static_cast<uint16_t>(due ? 5 : 30),
                       .credits = due ? 50 : 900});
    }
    return all;
}

RuntimeOptions options_of(const fs::path& directory, const NightMoment& night,
                          const std::string& vfs = {}) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = night.date;
    options.time = night.time;
    options.sqlite_vfs = vfs;
    return options;
}

// One night as the nightly command runs it, in this process; true when it was kept.
bool run_one_night(const fs::path& directory, const NightMoment& night, const std::string& vfs = {},
                   RuntimeObserver* watcher = nullptr) {
    try {
        ModuleHarness harness(directory, options_of(directory, night, vfs));
        harness.start();
        harness.runtime().set_observer(watcher);
        run_night(harness.runtime());
        harness.runtime().set_observer(nullptr);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs body in a forked child; true when the child was killed before body returned.
bool killed_in_child(const std::function<void()>& body) {
    return in_child([&] {
               body();
               return true;
           }) == -1;
}

// Kills the process at a point of the module's night that the runtime tells its observer of.
class KillingObserver final : public RuntimeObserver {
  public:
    // At the letter-th letter stored (1 for the first), or, with 0, at the module's count of its
    // letters, which ends its routine.
    explicit KillingObserver(int letter) : letter_(letter) {}
    void mail_submitted(const std::string&, int64_t) override {
        if (++letters_ == letter_)
            ::raise(SIGKILL);
    }
    void audit_written(const std::string& summary, const std::string&) override {
        if (letter_ == 0 && summary.find("Warning(s) Msg's Sent") != std::string::npos)
            ::raise(SIGKILL);
    }

  private:
    int letter_;
    int letters_ = 0;
};

int64_t count_of(const fs::path& database, const std::string& query) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return count;
}

int markers_in(const fs::path& directory) {
    int markers = 0;
    for (const auto& entry : fs::directory_iterator(directory))
        markers += entry.path().filename().string().starts_with(night_marker_prefix) ? 1 : 0;
    return markers;
}

std::string text_of(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? read_text(file) : std::string();
}

// An entry of the night's own as the check compares it.
std::string told(const AuditEntry& entry) {
    return entry.date + " " + entry.time + " " + entry.summary;
}
std::string count_entry(const NightMoment& night, size_t letters) {
    return night.date + " " + night.time + " ZANTOK: " + std::to_string(letters) +
           " Warning(s) Msg's Sent";
}

// The BBS once its first night was kept, and the calls a night on it makes when nothing stops it.
class KilledNight : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        vfs_ = KillVfs::install();
        before_ = std::make_unique<BbsDirectory>(
            BbsContents{.prompts = {{11, "true"}},
                        .classes = {{.name = "PREMIUM", .class_days = 30}},
                        .accounts = accounts()});
        ASSERT_TRUE(run_one_night(before_->path(), first_night));
        TempDir reference;
        copy_directory(before_->path(), reference.path());
        KillVfs::reset();
        ASSERT_TRUE(run_one_night(reference.path(), killed_night, vfs_));
        calls_ = KillVfs::calls();
        KillVfs::reset();
    }
    static void TearDownTestSuite() { before_.reset(); }

    // The directory as a night killed at point leaves it.
    static void kill_night_at(const CallPoint& point, const fs::path& directory) {
        copy_directory(before_->path(), directory);
        ASSERT_TRUE(killed_in_child([&] {
            KillVfs::reset();
            KillVfs::kill_at(point);
            run_one_night(directory, killed_night, vfs_);
        })) << "the night never reached the point";
    }

    // How the killed night came out.
    enum class Outcome { not_begun, interrupted, kept };

    // The next night, and then the logs against the letters stored: the whole delivery log is
    // the lines of the letters kept, in their order; the trail's night entries are the first
    // night's count, the killed night's count if it was kept, or one entry saying that it was
    // interrupted (told as the next night's host started) if it had begun (marked is whether it
    // was marked as under way when it was killed), and the next night's count. Nothing is left
    // held or marked. A night killed before it was marked had not begun: the host was still
    // starting, and nothing of the night is anywhere. What the killed night came to is returned.
    static Outcome expect_next_night_to_hold_what_was_kept(const fs::path& directory, bool marked) {
        EXPECT_TRUE(run_one_night(directory, next_night));
        const std::string log = text_of(directory / "ZANTOK.LOG");
        const std::vector<AuditEntry> trail = AuditTrail::read_directory(directory);
        EXPECT_EQ(markers_in(directory), 0);
        EXPECT_EQ(count_of(directory / kept_nights_file_name,
                           "SELECT (SELECT count(*) FROM held_appends) + "
                           "(SELECT count(*) FROM append_points)"),
                  0);

        Runtime runtime(options_of(directory, next_night));
        std::string letters_logged;
        std::map<std::string, size_t> letters_of_date;
        for (const StoredLetter& letter : runtime.mail().letters()) {
            const std::string date = HostClock::date_string(letter.date);
            letters_logged +=
                date + " 03:00:00: Warning message sent to " + letter.addressee + ".\n";
            ++letters_of_date[date];
        }
        const bool kept = letters_of_date.contains(killed_night.date);
        EXPECT_EQ(kept, kept_night_time(runtime, killed_night.date).has_value());
        for (const auto& [date, letters] : letters_of_date)
            EXPECT_EQ(letters, static_cast<size_t>(due_count)) << "a night kept in part: " << date;
        EXPECT_EQ(log, letters_logged);

        std::vector<std::string> nights_told;
        for (const AuditEntry& entry : trail)
            if (entry.summary.starts_with("ZANTOK: "))
                nights_told.push_back(told(entry));
        std::vector<std::string> expected = {count_entry(first_night, due_count)};
        if (kept)
            expected.push_back(count_entry(killed_night, due_count));
        else if (marked)
            expected.push_back(next_night.date + " " + next_night.time + " " +
                               interrupted_night_summary(killed_night));
        expected.push_back(count_entry(next_night, due_count));
        EXPECT_EQ(nights_told, expected);
        return kept ? Outcome::kept : marked ? Outcome::interrupted : Outcome::not_begun;
    }

    static const char* vfs_;
    static std::unique_ptr<BbsDirectory> before_;
    static std::vector<CallPoint> calls_;
};

const char* KilledNight::vfs_ = nullptr;
std::unique_ptr<BbsDirectory> KilledNight::before_;
std::vector<CallPoint> KilledNight::calls_;

// The case just short of every kill: a night that nothing stops is kept, and nothing says it was
// interrupted.
TEST_F(KilledNight, ANightThatIsNotKilledIsKeptAndNotToldAsInterrupted) {
    TempDir directory;
    copy_directory(before_->path(), directory.path());
    EXPECT_FALSE(killed_in_child([&] { run_one_night(directory.path(), killed_night); }));
    EXPECT_EQ(markers_in(directory.path()), 0);
    EXPECT_EQ(expect_next_night_to_hold_what_was_kept(directory.path(), false), Outcome::kept);
}

// Killed as the module goes: before its first letter is stored, part-way, after its last, and as
// it counts its letters at the end of its routine.
TEST_F(KilledNight, KilledAmongItsLettersItLeavesNoLineAndIsToldOnce) {
    for (int letter : {1, 4, due_count, 0}) {
        SCOPED_TRACE(letter == 0 ? std::string("at the count of letters")
                                 : "at letter " + std::to_string(letter));
        TempDir directory;
        copy_directory(before_->path(), directory.path());
        ASSERT_TRUE(killed_in_child([&] {
            KillingObserver killer(letter);
            run_one_night(directory.path(), killed_night, {}, &killer);
        }));
        EXPECT_EQ(text_of(directory.path() / "ZANTOK.LOG"),
                  text_of(before_->path() / "ZANTOK.LOG"));
        EXPECT_EQ(markers_in(directory.path()), 1);
        EXPECT_EQ(expect_next_night_to_hold_what_was_kept(directory.path(), true),
                  Outcome::interrupted);
    }
}

// At every call the night makes to its SQLite files: as the host starts, in the night's
// beginning, as its letters and held lines are written, all through its commit (journals, syncs,
// the super-journal and its removal), and in the appends after it. Every outcome comes up: the
// points before the night is marked leave nothing, those after it and before the commit keep
// nothing and are told as interrupted, those after the commit keep the night whole.
TEST_F(KilledNight, KilledAtAnyCallToItsFilesTheLogsHoldWhatWasKeptOnce) {
    std::map<Outcome, int> outcomes;
    for (const CallPoint& point : calls_) {
        SCOPED_TRACE("killed at " + point.text());
        TempDir directory;
        kill_night_at(point, directory.path());
        const bool marked = markers_in(directory.path()) == 1;
        ++outcomes[expect_next_night_to_hold_what_was_kept(directory.path(), marked)];
    }
    EXPECT_GT(outcomes[Outcome::not_begun], 0);
    EXPECT_GT(outcomes[Outcome::interrupted], 0);
    EXPECT_GT(outcomes[Outcome::kept], 0);
}

// Killed as the night's appends are made, at each byte: the night's last call (the commit that
// forgets what it appended) finds every line in its file, and a file cut back to any length
// since the append began is a file whose append was cut there. Each file gets what it lacks, and
// a line another writer added meanwhile stays, once.
TEST_F(KilledNight, KilledPartWayThroughAnAppendEachFileGetsWhatItLacksOnce) {
    ASSERT_EQ(calls_.back().call, FileCall::remove);
    ASSERT_EQ(calls_.back().file, "nights.dat-journal");
    TempDir appended;
    kill_night_at(calls_.back(), appended.path());
    for (const char* file : {"ZANTOK.LOG", "AUDIT.LOG"}) {
        // Where the append began, as the night recorded it (read on a copy, whose hot journal the
        // read plays back).
        TempDir copy;
        copy_directory(appended.path(), copy.path());
        const int64_t append_at = count_of(copy.path() / kept_nights_file_name,
                                           std::string("SELECT append_at FROM append_points WHERE "
                                                       "file = '") +
                                               file + "'");
        ASSERT_GE(append_at, static_cast<int64_t>(fs::file_size(before_->path() / file)));
        const auto began = static_cast<uintmax_t>(append_at);
        const std::string whole = read_text(appended.path() / file);
        ASSERT_GT(whole.size(), began) << file << " holds the night's lines";
        std::vector<uintmax_t> cuts = {began};
        for (size_t end = whole.find('\n', began); end != std::string::npos;
             end = whole.find('\n', end + 1)) {
            cuts.push_back(end - 3);  // within the line
            cuts.push_back(end + 1);  // after it
        }
        for (const uintmax_t cut : cuts)
            for (const bool another_writer : {false, true}) {
                if (another_writer && (cut == began || whole[cut - 1] != '\n'))
                    continue;  // another writer's line comes between two of the append's
                SCOPED_TRACE(std::string(file) + " cut to " + std::to_string(cut) + " bytes" +
                             (another_writer ? ", and another writer's line after it" : ""));
                TempDir directory;
                copy_directory(appended.path(), directory.path());
                fs::resize_file(directory.path() / file, cut);
                const std::string others =
                    AuditTrail::format_line({"2026-12-22", "04:00:00", "another writer's", ""}) +
                    "\n";
                if (another_writer)
                    write_text(directory.path() / file,
                               read_text(directory.path() / file) + others);
                if (another_writer && std::string(file) == "ZANTOK.LOG")
                    continue;  // the delivery log has no other writer
                EXPECT_EQ(expect_next_night_to_hold_what_was_kept(directory.path(), false),
                          Outcome::kept);
                if (another_writer) {
                    const std::string trail = read_text(directory.path() / file);
                    EXPECT_EQ(trail.find(others), trail.rfind(others));
                    EXPECT_NE(trail.find(others), std::string::npos);
                }
            }
    }
}

// What a killed night left: its marker (killed among its letters), or every line appended and
// none forgotten with the delivery log cut within a line (killed part-way through its appends).
struct LeftBehind {
    const char* what;
    bool marked;
};
const LeftBehind left_behind[] = {
    {"a night cut short among its letters", true},
    {"a kept night cut short in its appends", false},
};

class SettledAfterAKill : public KilledNight {
  protected:
    static void leave(const LeftBehind& left, const fs::path& directory) {
        if (left.marked) {
            copy_directory(before_->path(), directory);
            ASSERT_TRUE(killed_in_child([&] {
                KillingObserver killer(4);
                run_one_night(directory, killed_night, {}, &killer);
            }));
            return;
        }
        kill_night_at(calls_.back(), directory);
        const std::string log = read_text(directory / "ZANTOK.LOG");
        fs::resize_file(directory / "ZANTOK.LOG", log.rfind('\n', log.size() - 10) + 9);
    }
};

// The start that settles what a killed night left, itself killed at each of its calls: the next
// start settles it once, wherever the first one stopped.
TEST_F(SettledAfterAKill, AStartKilledAsItSettlesIsFollowedByOneThatSettlesOnce) {
    for (const LeftBehind& left : left_behind) {
        SCOPED_TRACE(left.what);
        TempDir state;
        leave(left, state.path());
        TempDir reference;
        copy_directory(state.path(), reference.path());
        KillVfs::reset();
        { Runtime runtime(options_of(reference.path(), next_night, vfs_)); }
        const std::vector<CallPoint> calls = KillVfs::calls();
        KillVfs::reset();
        ASSERT_FALSE(calls.empty());
        for (const CallPoint& point : calls) {
            SCOPED_TRACE("the start killed at " + point.text());
            TempDir directory;
            copy_directory(state.path(), directory.path());
            ASSERT_TRUE(killed_in_child([&] {
                KillVfs::reset();
                KillVfs::kill_at(point);
                Runtime runtime(options_of(directory.path(), next_night, vfs_));
            }));
            EXPECT_EQ(expect_next_night_to_hold_what_was_kept(directory.path(), left.marked),
                      left.marked ? Outcome::interrupted : Outcome::kept);
        }
    }
}

// Several processes start at once on what a killed night left: one settles it, and the others
// find it settled.
TEST_F(SettledAfterAKill, ProcessesStartingAtOnceSettleItOnce) {
    for (const LeftBehind& left : left_behind) {
        SCOPED_TRACE(left.what);
        TempDir directory;
        leave(left, directory.path());
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> starters;
        for (int i = 0; i < 4; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(go[1]);
                char byte;
                const bool went = ::read(go[0], &byte, 1) == 0;  // all go once the pipe closes
                try {
                    Runtime runtime(options_of(directory.path(), next_night));
                } catch (...) {
                    ::_exit(2);
                }
                ::_exit(went ? 0 : 1);
            }
            starters.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);
        for (const pid_t child : starters) {
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_EQ(expect_next_night_to_hold_what_was_kept(directory.path(), left.marked),
                  left.marked ? Outcome::interrupted : Outcome::kept);
    }
}

}  // namespace
}  // namespace zantok::testing
