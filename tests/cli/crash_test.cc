// A night killed part-way leaves readable, consistent files and no line of it in the logs; the
// next start tells it once as interrupted, and the next night warns each due user exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/audit_trail.h"
#include "runtime/keyed_store.h"
#include "runtime/nights_under_way.h"
#include "tests/cli/night_bbs.h"

extern char** environ;

namespace zantok {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::member;
using testing::NightBbs;

constexpr int account_count = 6000;

std::string user_of(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "U%05d", i);
    return id;
}

// Two in three accounts are due tonight (3 days, 50 credits); the rest are clear of both rules.
bool is_due(int i) {
    return i % 3 != 0;
}

int64_t lines_of(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error))
        return 0;
    std::string text = testing::read_text(file);
    return std::count(text.begin(), text.end(), '\n');
}

// How many nights are marked as under way in the directory.
int markers_in(const fs::path& directory) {
    int markers = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error))
        markers += entry.path().filename().string().starts_with(night_marker_prefix) ? 1 : 0;
    return markers;
}

// How many entries of the audit trail have a summary that starts with prefix.
int64_t count_of(const fs::path& directory, const std::string& prefix) {
    int64_t count = 0;
    for (const AuditEntry& entry : AuditTrail::read_directory(directory))
        count += entry.summary.starts_with(prefix) ? 1 : 0;
    return count;
}

// PRAGMA integrity_check as any reader of the file would see it: opened for writing, so that a
// journal left by the crash is played back first.
std::string integrity_of(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return result;
}

TEST(CrashedNight, KilledPartWayItKeepsNothingIsToldOnceAndTheNextNightWarnsEachDueUserOnce) {
    NightBbs bbs;
    {
        Runtime runtime(bbs.options());
        KeyedStore& store = runtime.store();
        KeyedStore::Transaction batch = store.transaction();
        for (int i = 1; i <= account_count; ++i) {
            const AccountFields due{.user_id = user_of(i), .days_left = 3, .credits = 50};
            const AccountFields clear{.user_id = user_of(i), .days_left = 30, .credits = 900};
            store.put(store.account_database(), encode_account(member(is_due(i) ? due : clear)));
        }
        batch.commit();
    }

    std::string program = ZANTOK_BINARY;
    std::vector<std::string> args = {program,  "nightly",    "--dir",  bbs.dir(),
                                     "--date", "2026-03-01", "--time", "02:00:00"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Kill it once the night is writing its letters (it is marked as under way, and mail.dat's
    // journal is there), long before its end.
    const fs::path log = bbs.path() / "ZANTOK.LOG";
    const auto under_way = [&] { return markers_in(bbs.path()) == 1; };
    const auto writing_letters = [&] {
        std::error_code error;
        return fs::exists(bbs.path() / "mail.dat-journal", error);
    };
    bool ended_early = false;
    int status = 0;
    for (const auto& reached :
         {std::function<bool()>(under_way), std::function<bool()>(writing_letters)})
        while (!ended_early && !reached()) {
            if (waitpid(child, &status, WNOHANG) == child)
                ended_early = true;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    if (!ended_early) {
        kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_FALSE(ended_early) << "the night ended before it wrote a letter (status " << status
                              << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The night's lines wait in its transaction: none reached the log.
    EXPECT_EQ(lines_of(log), 0);
    EXPECT_EQ(count_of(bbs.path(), "ZANTOK: "), 0);

    std::vector<std::string> dat_files;
    for (const auto& entry : fs::directory_iterator(bbs.path()))
        if (entry.path().extension() == ".dat")
            dat_files.push_back(entry.path().filename().string());
    std::sort(dat_files.begin(), dat_files.end());
    EXPECT_EQ(dat_files, (std::vector<std::string>{"accounts.dat", "bbsclas.dat", "mail.dat",
                                                   "nights.dat", "zantok.dat"}));
    for (const auto& name : dat_files) EXPECT_EQ(integrity_of(bbs.path() / name), "ok") << name;
    // The killed night's marker says that it is under way.
    EXPECT_EQ(markers_in(bbs.path()), 1);

    // Nothing of the crashed night was kept: no letter, no ledger entry.
    EXPECT_EQ(bbs.json_of("mail").size(), 0u);
    EXPECT_EQ(bbs.json_of("ledger").size(), 0u);

    // The night again, and once more: one letter and one entry for each due user, nobody else.
    bbs.night("2026-03-01");
    bbs.night("2026-03-02");
    std::map<std::string, int> letters;
    for (const auto& letter : bbs.json_of("mail")) ++letters[letter["to"].get<std::string>()];
    std::map<std::string, int> entries;
    for (const auto& entry : bbs.json_of("ledger")) ++entries[entry["user_id"].get<std::string>()];
    std::map<std::string, int> expected;
    for (int i = 1; i <= account_count; ++i)
        if (is_due(i))
            expected[user_of(i)] = 1;
    EXPECT_EQ(letters, expected);
    EXPECT_EQ(entries, expected);
    // The log holds a line for each letter kept, once; the trail says once that the killed night
    // was interrupted (dated by the first command to start after it, which runs on the system's
    // clock), before the rerun's count of its letters, and counts each night kept once.
    std::map<std::string, int> logged;
    std::istringstream lines(testing::read_text(log));
    const std::string logged_prefix = "2026-03-01 02:00:00: Warning message sent to ";
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with(logged_prefix) && line.ends_with(".")) << line;
        ++logged[line.substr(logged_prefix.size(), line.size() - logged_prefix.size() - 1)];
    }
    EXPECT_EQ(logged, expected);
    std::vector<std::string> told;
    for (const AuditEntry& entry : AuditTrail::read_directory(bbs.path()))
        if (entry.summary.starts_with("ZANTOK: "))
            told.push_back(entry.summary.find("interrupted") != std::string::npos
                               ? entry.summary
                               : entry.date + " " + entry.summary);
    EXPECT_EQ(told, (std::vector<std::string>{
                        "ZANTOK: the night of 2026-03-01 begun at 02:00:00 was interrupted; "
                        "nothing of it was kept",
                        "2026-03-01 ZANTOK: " + std::to_string(expected.size()) +
                            " Warning(s) Msg's Sent",
                        "2026-03-02 ZANTOK: 0 Warning(s) Msg's Sent",
                    }));
    EXPECT_EQ(markers_in(bbs.path()), 0);
}

}  // namespace
}  // namespace zantok
