// zantok backup: a copy of the whole board made while a night runs and while callers are on-line
// is a board of its own that checks whole, previews a night, and once put back in place serves
// its callers and runs its nights; a destination that is there is refused untouched, and a copy
// that fails leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "runtime/nights_under_way.h"
#include "sysop/board_backup.h"
#include "tests/cli/night_bbs.h"
#include "tests/support/cli_runner.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/held_lock.h"
#include "tests/support/logon_steps.h"
#include "tests/support/server_process.h"
#include "tests/support/small_disk.h"
#include "tests/support/sqlite_file_checks.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"
#include "tests/support/zantok_child.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr auto limit = 60s;

CommandResult backup(const fs::path& board, const fs::path& destination) {
    return run_zantok({"backup", "--dir", board.string(), destination.string()});
}

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool holds_a_night_marker(const fs::path& directory) {
    for (const std::string& name : names_in(directory))
        if (name.starts_with(night_marker_prefix))
            return true;
    return false;
}

// Waits (a minute at most, as a safety net) for the night in another process to have begun.
bool night_begun(const fs::path& directory) {
    for (auto deadline = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms))
        if (holds_a_night_marker(directory))
            return true;
    return false;
}

// Every SQLite file of the copy passes PRAGMA integrity_check, and the keyed files are there.
void expect_whole_sqlite_files(const fs::path& copy, const std::vector<std::string>& expected) {
    std::vector<std::string> databases;
    for (const std::string& name : names_in(copy))
        if (name.ends_with(".dat")) {
            databases.push_back(name);
            EXPECT_TRUE(integrity_ok(copy / name)) << name;
        }
    for (const std::string& name : expected) EXPECT_THAT(databases, ::testing::Contains(name));
}

mode_t mode_of(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

// The copy's modes are the board's private ones: the secrets for their owner alone, nothing
// writable by group or others, nothing for others at all.
void expect_private_modes(const fs::path& copy) {
    EXPECT_EQ(mode_of(copy) & ~mode_t{0750}, 0u) << "the directory";
    for (const std::string& name : names_in(copy)) {
        const mode_t mode = mode_of(copy / name);
        if (name == Credentials::file_name || name == "keys.dat" || name == "ssh_host_ed25519_key")
            EXPECT_EQ(mode, 0600u) << name;
        else
            EXPECT_EQ(mode & ~mode_t{0640}, 0u) << name;
    }
}

// The restore the README tells: the board stopped, set aside, the copy put in its place.
void restore(const fs::path& copy, const fs::path& board, const fs::path& aside) {
    fs::rename(board, aside);
    fs::copy(copy, board, fs::copy_options::recursive);
}

int letters_to(const fs::path& board, const std::string& user) {
    CommandResult mail = run_zantok({"mail", "--dir", board.string(), "--json"});
    EXPECT_EQ(mail.exit_code, 0) << mail.err;
    int count = 0;
    for (const auto& letter : json::parse(mail.out))
        if (letter["to"] == user)
            ++count;
    return count;
}

// A board of one class and one account, whose keyed files are there.
BbsContents small_board(std::map<std::string, std::string> files = {}) {
    return {.classes = {{.name = "FREE", .class_days = 30}},
            .accounts = {{.user_id = "CAROL",
                          .real_name = "Carol",
                          .class_name = "FREE",
                          .days_left = 30,
                          .credits = 5000}},
            .files = std::move(files)};
}

// ALICE was warned on the first night; BOB falls due for the second, which runs in another
// process and is held at its first write to the mail store by a lock on mail.dat, so that the
// backup is made while the night is under way.
TEST(Backup, MadeDuringANightIsTheBoardBeforeItAndRunsThatNightOncePutBack) {
    NightBbs bbs;
    const TempDir elsewhere;  // where the copies go, outside the board
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200},
             {.user_id = "CAROL", .days_left = 30, .credits = 900}});
    bbs.night("2026-03-01");
    bbs.put({{.user_id = "BOB", .days_left = 3, .credits = 900}});
    const fs::path copy = elsewhere.path() / "copy";

    CommandResult made;
    CommandResult night;
    bool under_way_after = false;
    {
        HeldLock lock(bbs.path() / "mail.dat", HeldLock::Kind::write);
        ZantokChild second({"nightly", "--dir", bbs.dir(), "--date", "2026-03-02", "--time",
                            "02:00:00", "--json"});
        ASSERT_TRUE(night_begun(bbs.path())) << second.finish().err;
        made = backup(bbs.path(), copy);
        under_way_after = holds_a_night_marker(bbs.path());
        lock.release();
        night = second.finish();
    }
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_TRUE(under_way_after) << "the night ended before the backup did";
    ASSERT_EQ(night.exit_code, 0) << "the backup stopped the night: " << night.err;
    EXPECT_EQ(letters_to(bbs.path(), "BOB"), 1);

    EXPECT_THAT(made.out, HasSubstr("Backed up "));
    for (const char* file : {"accounts.dat", "mail.dat", "nights.dat", "zantok.dat", "bbsclas.dat",
                             "ZANTOK.MCV", "PREMIUM.LOW", "AUDIT.LOG"}) {
        ASSERT_TRUE(fs::exists(copy / file)) << file;
        EXPECT_THAT(made.out, HasSubstr(std::string(file) + " ")) << "not told: " << file;
        EXPECT_THAT(made.out, HasSubstr(std::to_string(fs::file_size(copy / file)) + " bytes"))
            << file;
    }
    EXPECT_FALSE(holds_a_night_marker(copy)) << "a night under way in a board of one moment";
    EXPECT_FALSE(fs::exists(copy / "writer.lock"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "copy.partial"));
    expect_whole_sqlite_files(
        copy, {"accounts.dat", "bbsclas.dat", "zantok.dat", "mail.dat", "nights.dat"});
    expect_private_modes(copy);
    // The copy is the board before the second night: ALICE's letter, none to BOB yet.
    EXPECT_EQ(letters_to(copy, "ALICE"), 1);
    EXPECT_EQ(letters_to(copy, "BOB"), 0);
    CommandResult preview = run_zantok(
        {"nightly", "--dir", copy.string(), "--date", "2026-03-02", "--dry-run", "--json"});
    ASSERT_EQ(preview.exit_code, 0) << preview.err;

    restore(copy, bbs.path(), elsewhere.path() / "board.before-restore");
    json rerun = bbs.night("2026-03-02");
    std::vector<std::string> warned;
    for (const auto& letter : rerun["letters"]) warned.push_back(letter["to"]);
    EXPECT_EQ(warned, std::vector<std::string>{"BOB"});
    EXPECT_EQ(letters_to(bbs.path(), "BOB"), 1);
}

// CAROL is on-line, at the main menu, all through the backup.
TEST(Backup, MadeWhileACallerIsOnLineLeavesHerOnAndThePutBackBoardLetsHerLogOn) {
    BbsDirectory bbs(small_board());
    const TempDir elsewhere;  // where the copies go, outside the board
    Credentials(bbs.path()).set_password("CAROL", "carol-secret");
    const fs::path copy = elsewhere.path() / "copy";
    const std::vector<std::string> serve_args = {"--date", "2026-12-22", "--time", "19:30:00"};
    std::string host_key;
    {
        ServerProcess server(bbs.path(), serve_args);
        TelnetClient carol(server.port());
        answer_logon_prompts(carol, "CAROL", "carol-secret");
        carol.read_until("Your choice: ", limit);

        CommandResult made = backup(bbs.path(), copy);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        EXPECT_THAT(made.out, HasSubstr("passwords.dat"));

        carol.send_line("g");
        carol.read_until("Goodbye", limit);
        EXPECT_TRUE(carol.closed_by_server(limit));
        server.send_signal(SIGTERM);
        server.wait_for_exit(limit);
    }
    expect_whole_sqlite_files(copy, {"accounts.dat", "bbsclas.dat", "passwords.dat"});
    expect_private_modes(copy);
    for (const std::string& name : names_in(bbs.path())) {
        if (!name.starts_with(night_marker_prefix) && name != "writer.lock" &&
            !name.ends_with("-journal")) {
            EXPECT_TRUE(fs::exists(copy / name)) << "left out: " << name;
        }
    }

    restore(copy, bbs.path(), elsewhere.path() / "board.before-restore");
    {
        ServerProcess server(bbs.path(), serve_args);
        TelnetClient carol(server.port());
        answer_logon_prompts(carol, "CAROL", "carol-secret");
        carol.read_until("Your choice: ", limit);
        carol.send_line("g");
        carol.read_until("Goodbye", limit);
    }
    CommandResult night = run_zantok({"nightly", "--dir", bbs.path().string(), "--date",
                                      "2026-12-22", "--time", "23:00:00", "--json"});
    EXPECT_EQ(night.exit_code, 0) << night.err;
}

struct TakenCase {
    const char* name;
    std::map<std::string, std::string> files;  // what the destination holds; none: a plain file
    bool directory;
    bool refused;
};

void PrintTo(const TakenCase& c, std::ostream* out) {
    *out << c.name;
}

class BackupDestination : public ::testing::TestWithParam<TakenCase> {};

TEST_P(BackupDestination, IsRefusedUntouchedUnlessItIsANewPlaceOrAnEmptyDirectory) {
    const TakenCase& c = GetParam();
    BbsDirectory bbs(small_board());
    const TempDir elsewhere;  // where the copies go, outside the board
    const fs::path copy = elsewhere.path() / "copy";
    if (c.directory) {
        fs::create_directory(copy);
        for (const auto& [name, bytes] : c.files) std::ofstream(copy / name) << bytes;
    } else {
        std::ofstream(copy) << "the sysop's notes\n";
    }
    const auto before =
        c.directory ? directory_snapshot(copy) : std::map<std::string, std::string>{};

    CommandResult made = backup(bbs.path(), copy);
    EXPECT_FALSE(fs::exists(elsewhere.path() / "copy.partial"));
    if (!c.refused) {
        ASSERT_EQ(made.exit_code, 0) << made.err;
        EXPECT_TRUE(fs::exists(copy / "accounts.dat"));
        return;
    }
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_EQ(made.out, "");
    EXPECT_THAT(made.err, HasSubstr(copy.string() + " is there already"));
    if (c.directory) {
        EXPECT_EQ(directory_snapshot(copy), before);
    } else {
        std::ifstream in(copy);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the sysop's notes\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, BackupDestination,
    ::testing::Values(TakenCase{"AFile", {}, false, true},
                      TakenCase{"ADirectoryWithAFile", {{"notes.txt", "kept\n"}}, true, true},
                      TakenCase{"ADirectoryWithAnEmptyFile", {{"accounts.dat", ""}}, true, true},
                      TakenCase{"AnEmptyDirectory", {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Backup, APartialCopyLeftBehindIsRefusedAndKept) {
    BbsDirectory bbs(small_board());
    const TempDir elsewhere;  // where the copies go, outside the board
    const fs::path partial = elsewhere.path() / "copy.partial";
    fs::create_directory(partial);
    std::ofstream(partial / "accounts.dat") << "half";
    CommandResult made = backup(bbs.path(), elsewhere.path() / "copy");
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_THAT(made.err, HasSubstr(partial.string() + " is there already"));
    EXPECT_EQ(directory_snapshot(partial),
              (std::map<std::string, std::string>{{"accounts.dat", "half"}}));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "copy"));
}

// A disk too small for the board's letter file: the copy fails for real at a write.
TEST(Backup, ThatRunsOutOfRoomLeavesNoDestinationAndSaysWhereAndWhy) {
    BbsDirectory bbs(small_board({{"BIG.LOW", std::string(768 * 1024, 'x')}}));
    const TempDir elsewhere;  // where the copies go, outside the board
    const fs::path disk = elsewhere.path() / "disk";
    fs::create_directory(disk);
    SmallDisk small(disk, "256k");
    if (!small.mounted())
        GTEST_SKIP() << small.why_not();
    const auto board_before = bbs.snapshot();

    CommandResult made = backup(bbs.path(), disk / "copy");
    EXPECT_EQ(made.exit_code, 1);
    EXPECT_EQ(made.out, "");
    EXPECT_THAT(made.err, HasSubstr("cannot write " + (disk / "copy.partial" / "BIG.LOW").string() +
                                    ": No space left on device"));
    EXPECT_THAT(made.err, HasSubstr("nothing was made at " + (disk / "copy").string()));
    EXPECT_EQ(names_in(disk), std::vector<std::string>{});
    EXPECT_TRUE(bbs.snapshot() == board_before) << "the board was changed";
}

// The copy of each SQLite file fails at its first write, in turn: whichever file fails, nothing
// is left, and the message names the file and SQLite's reason. With no fault the same copy is
// made (the side just short of the failure).
TEST(Backup, WhoseSqliteCopyFailsAtAnyFileLeavesNoDestination) {
    NightBbs bbs;
    const TempDir elsewhere;  // where the copies go, outside the board
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});
    bbs.night("2026-03-01");
    const auto board_before = bbs.snapshot();
    BoardBackupOptions options;
    options.sqlite_vfs = FaultVfs::install();
    for (const char* file :
         {"accounts.dat", "bbsclas.dat", "mail.dat", "nights.dat", "zantok.dat"}) {
        SCOPED_TRACE(file);
        const fs::path copy = elsewhere.path() / (std::string("copy-") + file);
        FaultVfs::reset();
        FaultVfs::inject(
            {.file_suffix = file, .call = FileCall::write, .index = 0, .error = SQLITE_FULL});
        try {
            back_up_board(bbs.path(), copy, options);
            ADD_FAILURE() << "the backup did not fail";
        } catch (const HostError& error) {
            EXPECT_THAT(error.what(), HasSubstr("cannot copy " + (bbs.path() / file).string()));
            EXPECT_THAT(error.what(), HasSubstr("full"));
            EXPECT_THAT(error.what(), HasSubstr("nothing was made at " + copy.string()));
        }
        EXPECT_EQ(FaultVfs::faults_injected(), 1);
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(elsewhere.path() / (std::string("copy-") + file + ".partial")));
    }
    FaultVfs::reset();
    const fs::path copy = elsewhere.path() / "copy";
    const BoardBackup made = back_up_board(bbs.path(), copy, options);
    EXPECT_EQ(made.rounds, 1);
    expect_whole_sqlite_files(copy, {"accounts.dat", "mail.dat"});
    EXPECT_TRUE(bbs.snapshot() == board_before) << "the board was changed";
}

// With no round in steps the last round copies every file whole under the read lock of all of
// them; with steps of one page each file takes many steps. Both make the same board.
TEST(Backup, InOneStepOrInStepsOfAPageMakesTheSameBoard) {
    NightBbs bbs;
    const TempDir elsewhere;  // where the copies go, outside the board
    bbs.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});
    bbs.night("2026-03-01");
    BoardBackupOptions whole;
    whole.stepped_rounds = 0;
    BoardBackupOptions paged;
    paged.bytes_per_step = 1;
    const BoardBackup in_one = back_up_board(bbs.path(), elsewhere.path() / "whole", whole);
    const BoardBackup in_pages = back_up_board(bbs.path(), elsewhere.path() / "paged", paged);
    EXPECT_EQ(in_one.rounds, 1);
    EXPECT_EQ(in_pages.rounds, 1);
    for (const char* copy : {"whole", "paged"}) {
        expect_whole_sqlite_files(elsewhere.path() / copy, {"accounts.dat", "mail.dat"});
        EXPECT_EQ(run_zantok({"mail", "--dir", (elsewhere.path() / copy).string(), "--json"}).out,
                  run_zantok({"mail", "--dir", bbs.dir(), "--json"}).out);
        EXPECT_EQ(
            run_zantok({"accounts", "list", "--dir", (elsewhere.path() / copy).string(), "--json"})
                .out,
            run_zantok({"accounts", "list", "--dir", bbs.dir(), "--json"}).out);
    }
}

// Runs sql on db; the test fails with SQLite's reason when it does not succeed.
bool run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(result, SQLITE_OK) << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
    return result == SQLITE_OK;
}

int64_t counter_of(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT n FROM counter", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        n = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return n;
}

// A writer commits to two files at once, over and over, all through a backup that copies one
// page a step: each commit starts the stepped copy of the file afresh, so the copy must be
// repeated, and the two files of the copy still hold the same count, as every commit leaves them.
// The writer is never refused (it waits at most for one step).
TEST(Backup, OfFilesChangedAllThroughItHoldsThemAsTheyStoodAtOneMoment) {
    const TempDir board;
    const TempDir elsewhere;
    for (const char* name : {"first.dat", "second.dat"}) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((board.path() / name).c_str(), &db), SQLITE_OK);
        run(db,
            "CREATE TABLE counter(n INTEGER); INSERT INTO counter VALUES (0);"
            "CREATE TABLE filler(text TEXT);"
            "WITH RECURSIVE i(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM i WHERE k < 400)"
            " INSERT INTO filler SELECT randomblob(1000) FROM i");
        sqlite3_close(db);
    }
    std::atomic<bool> stop = false;
    std::atomic<int> commits = 0;
    std::atomic<int> refused = 0;
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open((board.path() / "first.dat").c_str(), &db);
        sqlite3_busy_timeout(db, 5000);
        const std::string second = (board.path() / "second.dat").string();
        sqlite3_exec(db, ("ATTACH '" + second + "' AS second").c_str(), nullptr, nullptr, nullptr);
        while (!stop) {
            const int result = sqlite3_exec(db,
                                            "BEGIN IMMEDIATE; UPDATE main.counter SET n = n + 1;"
                                            " UPDATE second.counter SET n = n + 1; COMMIT",
                                            nullptr, nullptr, nullptr);
            if (result == SQLITE_OK) {
                ++commits;
            } else {
                ++refused;
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
        sqlite3_close(db);
    });
    while (commits < 10) std::this_thread::yield();
    BoardBackupOptions paged;
    paged.bytes_per_step = 1;
    const int before = commits;
    BoardBackup made;
    try {
        made = back_up_board(board.path(), elsewhere.path() / "copy", paged);
    } catch (const HostError& error) {
        ADD_FAILURE() << error.what();
    }
    const int during = commits - before;
    stop = true;
    writer.join();

    EXPECT_EQ(refused, 0) << "the backup kept the writer out past its busy timeout";
    const fs::path copy = elsewhere.path() / "copy";
    expect_whole_sqlite_files(copy, {"first.dat", "second.dat"});
    EXPECT_EQ(counter_of(copy / "first.dat"), counter_of(copy / "second.dat"));
    EXPECT_GT(counter_of(copy / "first.dat"), 0);
    // What the copy shows is the count of a moment during the backup.
    EXPECT_GE(counter_of(copy / "first.dat"), before);
    EXPECT_LE(counter_of(copy / "first.dat"), before + during);
    RecordProperty("rounds", made.rounds);
    RecordProperty("commits_during", during);
}

}  // namespace
}  // namespace zantok::testing
