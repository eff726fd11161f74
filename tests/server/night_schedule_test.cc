// The board's night and new day come once for each date whose night time has passed, whatever
// happened at that hour: a board started late runs them at once, one down for several nights runs
// tonight's alone and says which it missed, and a night or a new day that fails is tried again
// until it is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/bbs_lock.h"
#include "runtime/host_clock.h"
#include "runtime/kept_nights.h"
#include "runtime/mail_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"
#include "tests/support/held_lock.h"
#include "tests/support/server_process.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Safety nets only: a wait this long has failed.
constexpr auto limit = 60s;

// LOW is due a letter (once for each spell of low days: the standard option 11 is no); ALICE
// has used time today, which the new day forgets.
BbsContents night_board() {
    // These two accounts are what the line "2 accounts read, 1 letter sent" counts, which several
    // tests wait for: adding an account here, or giving ALICE as few days as LOW, changes that
    // line and leaves those waits to run out.
    return {.classes = {{.name = "FREE", .class_days = 30}},
            .accounts = {{.user_id = "LOW", .class_name = "FREE", .days_left = 3, .credits = 50},
                         {.user_id = "ALICE",
                          .class_name = "FREE",
                          .days_left = 30,
                          .credits = 5000,
                          .time_today = 1800}}};
}

// Seconds of the host clock of a view line, which starts "YYYY-MM-DD HH:MM:SS".
int64_t host_seconds(const std::string& line) {
    const TimeOfDay time = HostClock::parse_time(line.substr(11, 8));
    // Counting from the day number keeps a difference right across midnight: from 23:58:00 (86280
    // s into its day) to 00:03:00 on the next date (86400 + 180) is 300 s, not a negative number.
    return HostClock::day_number(HostClock::parse_date(line.substr(0, 10))) * 86400 +
           time.hours * 3600 + time.minutes * 60 + time.seconds;
}

int count_lines_with(const std::vector<std::string>& lines, const std::string& text) {
    int count = 0;
    // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const std::string& line : lines) count += line.find(text) != std::string::npos;
    return count;
}

// The night is at 03:00 for every caller, so the start time alone decides whether it is ahead, due
// or past. At a clock rate of 60 a host minute takes a real second, which brings a five-minute
// pause well inside the limit.
std::vector<std::string> serve_args(const std::string& date, const std::string& time,
                                    int clock_rate = 1) {
    return {"--date",     date,    "--time",       time,
            "--night-at", "03:00", "--clock-rate", std::to_string(clock_rate)};
}

// What a test reads back from the board's files, to set against what the server said.
struct Stored {
    std::vector<std::string> kept_nights;  // of the dates asked
    int letters_to_low = 0;
    int32_t alice_time_today = 0;
};

// Opens a runtime of its own on the directory, so the tests call it after their server has exited.
// The kept nights come back in the order of the dates asked, which is the order the expected lists
// must have.
Stored stored(const fs::path& directory, const std::vector<std::string>& dates) {
    RuntimeOptions options;
    options.directory = directory;
    Runtime runtime(options);
    Stored found;
    for (const std::string& date : dates)
        if (kept_night_time(runtime, date))
            found.kept_nights.push_back(date);
    for (const StoredLetter& letter : runtime.mail().letters())
        found.letters_to_low += letter.addressee == "LOW";
    // The account is dereferenced unchecked: the directory must come from a board that has ALICE,
    // as night_board does.
    found.alice_time_today = stored_account(runtime, "ALICE")->time_today;
    return found;
}

// Runs the nightly command to its end before returning. The assertion leaves this helper alone, so
// after a failure the calling test still goes on.
void run_night_by_hand(const fs::path& directory, const std::string& date,
                       const std::string& time) {
    const CommandResult night = run_zantok(
        {"nightly", "--dir", directory.string(), "--date", date, "--time", time, "--quiet"});
    ASSERT_EQ(night.exit_code, 0) << night.err;
}

TEST(NightSchedule, TheNightOfADateRunsOnceWhateverTheHourTheBoardStarts) {
    struct Case {
        const char* what;
        const char* starts_at;
        bool kept_by_hand;  // a night of the date ran at 02:00:00 before the board started
        const char* first_words;
        const char* said_at;
    };
    // The cases stand on both sides of the hour. 02:59:59 has a second to wait and speaks at
    // 03:00:00; 03:00:30 is still within the night's minute and counts as on time; 03:01:00 is
    // late and says so.
    const Case cases[] = {
        {"started after its hour", "03:01:00", false,
         "the night of 2026-12-22 did not run at "
         "03:00; running it now",
         "2026-12-22 03:01:00"},
        {"started in its minute", "03:00:30", false, "the night begins", "2026-12-22 03:00:30"},
        {"started a second short of it", "02:59:59", false, "the night begins",
         "2026-12-22 03:00:00"},
        {"kept by hand earlier", "03:01:00", true,
         "the night of 2026-12-22 already ran at 02:00:00; it is not run again",
         "2026-12-22 03:01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsDirectory bbs(night_board());
        if (c.kept_by_hand)
            run_night_by_hand(bbs.path(), "2026-12-22", "02:00:00");
        ServerProcess server(bbs.path(), serve_args("2026-12-22", c.starts_at));
        // Waits for the first host line about the night whatever it goes on to say, so that wrong
        // words fail the check below instead of being passed over until the limit.
        const std::string first = server.wait_for_line("  host  the night", limit);
        EXPECT_THAT(first, HasSubstr(c.first_words));
        EXPECT_EQ(first.substr(0, 19), c.said_at) << first;
        if (!c.kept_by_hand)
            server.wait_for_line("the night: 2 accounts read, 1 letter sent", limit);
        const std::string day = server.wait_for_line("the day of 2026-12-22 begins", limit);
        // Stamps of fixed width, from year down to second, sort as text in order of time, so this
        // says that the day did not begin before the night was spoken of.
        EXPECT_EQ(day.substr(0, 19) >= std::string(c.said_at), true) << day;
        server.send_signal(SIGTERM);
        ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();

        // The colon picks out the summary of a finished night and not "the night begins" or "the
        // night of". A night run by hand was summed up, if at all, by the other process, hence 0
        // among the server's lines.
        EXPECT_EQ(count_lines_with(server.lines(), "the night: "), c.kept_by_hand ? 0 : 1);
        const Stored after = stored(bbs.path(), {"2026-12-22"});
        EXPECT_EQ(after.kept_nights, std::vector<std::string>{"2026-12-22"});
        EXPECT_EQ(after.letters_to_low, 1) << "one letter for the date, however it was run";
        EXPECT_EQ(after.alice_time_today, 0);
    }
}

TEST(NightSchedule, ABoardDownForNightsRunsTonightsAloneAndSaysWhichWereMissed) {
    struct Case {
        const char* what;
        const char* last_kept;
        const char* missed;  // nullptr: none said
    };
    // The board starts on 2026-12-23, so the missed nights are the dates strictly between the last
    // one kept and that day: from 2026-12-17 they are the 18th to the 22nd, five; from 2026-12-16
    // they are six.
    const Case cases[] = {
        // As many missed as are named: each of them named.
        {"down over five nights", "2026-12-17",
         "the nights of 2026-12-18, 2026-12-19, 2026-12-20, 2026-12-21 and 2026-12-22 did not "
         "run; only tonight's runs"},
        // One more: the first five named, the rest counted.
        {"down over six nights", "2026-12-16",
         "the nights of 2026-12-17, 2026-12-18, 2026-12-19, 2026-12-20, 2026-12-21 and 1 more "
         "did not run; only tonight's runs"},
        {"down over three nights", "2026-12-19",
         "the nights of 2026-12-20, 2026-12-21 and 2026-12-22 did not run; only tonight's runs"},
        {"down over one night", "2026-12-21",
         "the night of 2026-12-22 did not run; only tonight's"},
        {"last night was kept", "2026-12-22", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BbsDirectory bbs(night_board());
        // This gives the board its last kept night, from which it reckons the missed ones; it has
        // to be done before the server starts.
        run_night_by_hand(bbs.path(), c.last_kept, "03:00:00");
        ServerProcess server(bbs.path(), serve_args("2026-12-23", "03:30:00"));
        server.wait_for_line("the night: ", limit);
        server.send_signal(SIGTERM);
        ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();

        EXPECT_EQ(count_lines_with(server.lines(), "the night: "), 1);
        // The semicolon matters where nothing was missed: the board starts half an hour late, and
        // a line that tonight's night "did not run at 03:00;" must not be taken for one about
        // missed nights.
        if (c.missed != nullptr)
            EXPECT_EQ(count_lines_with(server.lines(), c.missed), 1);
        else
            EXPECT_EQ(count_lines_with(server.lines(), "did not run;"), 0);
        // Asks for the missed dates as well, so that a night made up for one of them would show as
        // an extra entry.
        const Stored after =
            stored(bbs.path(), {"2026-12-16", "2026-12-17", "2026-12-18", "2026-12-19",
                                "2026-12-20", "2026-12-21", "2026-12-22", "2026-12-23"});
        EXPECT_EQ(after.kept_nights, (std::vector<std::string>{c.last_kept, "2026-12-23"}));
        // Warned once for the spell of low days, on the night that was kept first.
        EXPECT_EQ(after.letters_to_low, 1);
    }
}

// Waits for the failed night, then for the try after it: no sooner than the retry's pause, and
// within the host minute after it; the night is then kept.
void expect_tried_again_and_kept(ServerProcess& server, const fs::path& directory,
                                 const std::string& failure_words,
                                 const std::function<void()>& mend) {
    const std::string failed = server.wait_for_line("was not kept, and is tried again in 5", limit);
    EXPECT_THAT(failed, HasSubstr(failure_words));
    EXPECT_THAT(failed, HasSubstr("the night of 2026-12-22 "));
    // The cause is removed after the failure has been seen and before the pause is over; any
    // earlier and the night might not fail, any later and the second try would fail too.
    mend();
    const std::string again = server.wait_for_line("the night of 2026-12-22 is tried again", limit);
    const int64_t pause = host_seconds(again) - host_seconds(failed);
    // The pause lies from 300 up to but not including 360 host seconds: a failure at 03:00:10
    // allows a new try from 03:05:10 to 03:06:09.
    EXPECT_GE(pause, 5 * 60) << failed << "\n" << again;
    EXPECT_LT(pause, 6 * 60) << failed << "\n" << again;
    server.wait_for_line("the night: 2 accounts read, 1 letter sent", limit);
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();
    // One summary for two tries: the failed one must not have reported a finished night.
    EXPECT_EQ(count_lines_with(server.lines(), "the night: "), 1);
    const Stored after = stored(directory, {"2026-12-22"});
    EXPECT_EQ(after.kept_nights, std::vector<std::string>{"2026-12-22"});
    EXPECT_EQ(after.letters_to_low, 1);
}

TEST(NightSchedule, ANightThatFindsAnotherWriterIsTriedAgainUntilItIsKept) {
    BbsDirectory bbs(night_board());
    std::optional<BbsLock> sysop;
    ServerProcess server(bbs.path(), serve_args("2026-12-22", "02:59:50", 60));
    // The lock is taken once the server is there, since a board waits at its start for a BBS that
    // is held; it must be held before 03:00 comes, or the night would simply run.
    sysop.emplace(bbs.path());
    expect_tried_again_and_kept(server, bbs.path(), "is working on", [&] { sysop.reset(); });
}

TEST(NightSchedule, ANightThatFailsLateIsTriedAgainAfterMidnightAsTheNightOfItsDate) {
    BbsDirectory bbs(night_board());
    std::optional<BbsLock> sysop;
    // A failure at 23:58 puts the new try at about 00:03 on 2026-12-23, so the date of the night
    // and the date of the clock differ when it is kept.
    ServerProcess server(bbs.path(), {"--date", "2026-12-22", "--time", "23:57:50", "--night-at",
                                      "23:58", "--clock-rate", "60"});
    sysop.emplace(bbs.path());
    expect_tried_again_and_kept(server, bbs.path(), "is working on", [&] { sysop.reset(); });
    // The new try must be kept under its own date and not also, or instead, under the date on
    // which it ran.
    EXPECT_EQ(stored(bbs.path(), {"2026-12-23"}).kept_nights, std::vector<std::string>{});
}

TEST(NightSchedule, ANightThatRunsPastMidnightIsFollowedByTheNewDayOfItsDate) {
    BbsDirectory bbs(night_board());
    // At a rate of 600 a host minute lasts a tenth of a second, so midnight follows that soon
    // after the night's start at 23:59. The day waited for below is still that of 2026-12-22.
    ServerProcess server(bbs.path(), {"--date", "2026-12-22", "--time", "23:58:50", "--night-at",
                                      "23:59", "--clock-rate", "600"});
    server.wait_for_line("the night: 2 accounts read, 1 letter sent", limit);
    server.wait_for_line("the day of 2026-12-22 begins", limit);
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();
    EXPECT_EQ(stored(bbs.path(), {"2026-12-22"}).alice_time_today, 0);
}

TEST(NightSchedule, ANightKeptByAnotherZantokWhileTheBoardWaitsToTryAgainIsSaidSo) {
    BbsDirectory bbs(night_board());
    std::optional<BbsLock> sysop;
    ServerProcess server(bbs.path(), serve_args("2026-12-22", "02:59:50", 60));
    sysop.emplace(bbs.path());
    server.wait_for_line("was not kept, and is tried again in 5", limit);
    // The lock goes first because the nightly command needs the BBS to itself; it then has to
    // finish within the board's pause, five real seconds at this rate.
    sysop.reset();
    run_night_by_hand(bbs.path(), "2026-12-22", "03:01:00");
    server.wait_for_line(
        "the night of 2026-12-22 already ran at 03:01:00, kept by another zantok meanwhile", limit);
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();
    // The failure's line holds these words once; a second line with them would mean that the board
    // had started the night again instead of finding it kept.
    EXPECT_EQ(count_lines_with(server.lines(), "is tried again"), 1) << "the failure's own line";
    EXPECT_EQ(stored(bbs.path(), {"2026-12-22"}).letters_to_low, 1);
}

TEST(NightSchedule, TheNewDayWaitsForAnotherProgramWritingNightsDat) {
    BbsDirectory bbs(night_board());
    // With the night already kept, the new day is the work left for the board, and it is that work
    // which meets the lock.
    run_night_by_hand(bbs.path(), "2026-12-22", "02:00:00");  // nights.dat is there
    auto held = std::make_unique<HeldLock>(bbs.path() / "nights.dat", HeldLock::Kind::write);
    ServerProcess server(bbs.path(), serve_args("2026-12-22", "03:01:00"));
    // Real time, with the host clock at its plain rate: long enough for the board to run into the
    // lock, and short enough for it to wait the lock out without saying that the day cannot begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    held.reset();
    server.wait_for_line("the day of 2026-12-22 begins", limit);
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();
    EXPECT_EQ(count_lines_with(server.lines(), "cannot begin"), 0);
    EXPECT_EQ(stored(bbs.path(), {"2026-12-22"}).alice_time_today, 0);
}

// Held for longer than the day's work may wait for it: the day cannot begin, is tried again
// after the retry's pause in host minutes (no sooner), and begins once the file is free.
TEST(NightSchedule, ANewDayKeptOutOfNightsDatLongerThanItWaitsIsTriedAgain) {
    BbsDirectory bbs(night_board());
    run_night_by_hand(bbs.path(), "2026-12-22", "02:00:00");  // nights.dat is there
    auto held = std::make_unique<HeldLock>(bbs.path() / "nights.dat", HeldLock::Kind::write);
    ServerProcess server(bbs.path(), serve_args("2026-12-22", "03:01:00", 60));
    const std::string failed = server.wait_for_line(
        "the day of 2026-12-22 cannot begin, and is tried again in 5 minutes", limit);
    // Let go once the failure has been told, so the first try is sure to have failed and the next
    // finds the file free.
    held.reset();
    const std::string began = server.wait_for_line("the day of 2026-12-22 begins", limit);
    EXPECT_GE(host_seconds(began) - host_seconds(failed), 5 * 60) << failed << "\n" << began;
    server.send_signal(SIGTERM);
    ASSERT_EQ(server.wait_for_exit(limit), 0) << server.errors();
    EXPECT_EQ(count_lines_with(server.lines(), "cannot begin"), 1);
    EXPECT_EQ(stored(bbs.path(), {"2026-12-22"}).alice_time_today, 0);
}

TEST(NightSchedule, ABoardStartedWhileAnotherZantokHoldsTheBbsWaitsForIt) {
    BbsDirectory bbs(night_board());
    auto sysop = std::make_unique<BbsLock>(bbs.path());
    // A second thread lets go of the lock, so that it can go while this one is still busy starting
    // the server. The join below comes before the lock's owner leaves scope.
    std::thread let_go([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sysop.reset();
    });
    ServerProcess server(bbs.path(), serve_args("2026-12-22", "12:00:00"));
    let_go.join();
    server.send_signal(SIGTERM);
    EXPECT_EQ(server.wait_for_exit(limit), 0) << server.errors();
}

// Held for longer than the board waits at its start (a minute of real time): the board gives
// up, saying that the BBS is busy, and ends before it takes a call.
TEST(NightSchedule, ABoardStartedWhileAnotherZantokHoldsTheBbsTooLongGivesUp) {
    BbsDirectory bbs(night_board());
    BbsLock sysop(bbs.path());
    // Returns when the served process has ended, so the lock is held throughout and the board can
    // end by giving up alone.
    const CommandResult served =
        run_zantok({"serve", "--dir", bbs.path().string(), "--listen", "127.0.0.1:0", "--date",
                    "2026-12-22", "--time", "12:00:00"});
    EXPECT_EQ(served.exit_code, 1) << served.err;
    // The lock belongs to this test's own process, so its pid is the one the board must name.
    EXPECT_THAT(served.err, HasSubstr("another zantok (pid " + std::to_string(::getpid()) +
                                      ") is working on " + bbs.path().string()));
    EXPECT_THAT(served.out, ::testing::Not(HasSubstr("listening")));
}

TEST(NightSchedule, ANightThatFillsTheDiskIsTriedAgainOnceThereIsRoom) {
    TempDir scratch;
    const fs::path disk = scratch.path() / "disk";
    SmallDisk small(disk, "2m");
    // Where the small disk cannot be mounted the test is skipped with the reason, and not failed.
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    BbsDirectory made(night_board());
    const fs::path board = disk / "bbs";
    // The board is made elsewhere and copied, so that the server's files lie on the small disk and
    // run out of room there.
    fs::copy(made.path(), board, fs::copy_options::recursive);
    ServerProcess server(board, serve_args("2026-12-22", "02:59:00", 60));
    // Filled after the server has started, in the host minute left before 03:00, so that it is the
    // night that meets the full disk and not the start.
    small.fill();
    expect_tried_again_and_kept(server, board, "full", [&] { small.make_room(); });
}

}  // namespace
}  // namespace zantok::testing
