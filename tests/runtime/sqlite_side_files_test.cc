// SQLite's files beside a keyed file, as init replaces them and a preview refuses them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/sqlite_side_files.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;

TEST(SqliteSideFiles, EachKeyedFileHasAJournalALogAndAnIndex) {
    EXPECT_EQ(sqlite_side_file_names("zantok.dat"),
              (std::vector<std::string>{"zantok.dat-journal", "zantok.dat-wal", "zantok.dat-shm"}));
    for (const std::string& name : sqlite_side_file_names("accounts.dat"))
        EXPECT_NE(sqlite_side_file_kind(name), SqliteSideFile::none) << name;
}

TEST(SqliteSideFiles, AreKnownByTheirEndings) {
    struct Case {
        std::string name;
        SqliteSideFile kind;
    };
    const Case cases[] = {
        {"accounts.dat-journal", SqliteSideFile::rollback_journal},
        {"ACCOUNTS.DAT-JOURNAL", SqliteSideFile::rollback_journal},
        {"mail.dat-wal", SqliteSideFile::write_ahead_log},
        {"mail.dat-shm", SqliteSideFile::log_index},
        {"accounts.dat-mj1A2B3C9D4", SqliteSideFile::super_journal},
        {"accounts.dat-mjabc", SqliteSideFile::super_journal},
        {"accounts.dat", SqliteSideFile::none},
        {"-journal", SqliteSideFile::none},  // nothing it could be the journal of
        {"-mj123", SqliteSideFile::none},
        {"accounts.dat-mj", SqliteSideFile::none},      // no digits
        {"accounts.dat-mj12G4", SqliteSideFile::none},  // G is no hexadecimal digit
        {"NOTES-mj.txt", SqliteSideFile::none},
        {"accounts.dat-journal.old", SqliteSideFile::none},
        {"PREMIUM.LOW", SqliteSideFile::none},
    };
    for (const Case& c : cases) EXPECT_EQ(sqlite_side_file_kind(c.name), c.kind) << c.name;
}

TEST(SqliteSideFiles, OnlyTheJournalsAndTheLogHoldAnUnfinishedWrite) {
    EXPECT_TRUE(holds_unfinished_write(SqliteSideFile::rollback_journal));
    EXPECT_TRUE(holds_unfinished_write(SqliteSideFile::write_ahead_log));
    EXPECT_TRUE(holds_unfinished_write(SqliteSideFile::super_journal));
    EXPECT_FALSE(holds_unfinished_write(SqliteSideFile::log_index));
    EXPECT_FALSE(holds_unfinished_write(SqliteSideFile::none));
}

// Every file SQLite opens through the default VFS while a test looks on, by name.
std::vector<std::string> opened_files;
sqlite3_vfs* default_vfs = nullptr;

int open_and_record(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
    if (name != nullptr)
        opened_files.push_back(fs::path(name).filename().string());
    return default_vfs->xOpen(default_vfs, name, file, flags, out);
}

sqlite3_vfs* recording_vfs() {
    static sqlite3_vfs vfs = [] {
        default_vfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *default_vfs;
        copy.zName = "zantok-recording";
        copy.xOpen = open_and_record;
        return copy;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    return registered ? &vfs : nullptr;
}

void run(sqlite3* db, const char* sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
}

// The names are SQLite's own: a commit across the account database and an attached file makes a
// journal of each and a super-journal beside the main one, all of which hold an unfinished write;
// write-ahead mode makes a log and its index.
TEST(SqliteSideFiles, AreTheNamesSqliteGivesThem) {
    testing::TempDir dir;
    ASSERT_NE(recording_vfs(), nullptr);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir.path() / "accounts.dat").c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "zantok-recording"),
              SQLITE_OK);
    const std::string attach = "ATTACH '" + (dir.path() / "zantok.dat").string() + "' AS ledger";
    run(db, attach.c_str());
    run(db, "CREATE TABLE main.t(x); CREATE TABLE ledger.t(x)");
    opened_files.clear();
    run(db, "BEGIN; INSERT INTO main.t VALUES (1); INSERT INTO ledger.t VALUES (1); COMMIT");
    std::vector<std::string> seen = opened_files;

    // In write-ahead mode the log and its index stand beside the file while it is open.
    run(db, "DETACH ledger; PRAGMA journal_mode = WAL; INSERT INTO main.t VALUES (2)");
    const std::vector<std::string> side_files = sqlite_side_file_names("accounts.dat");
    for (const std::string& name : {side_files[1], side_files[2]})
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    sqlite3_close(db);

    int super_journals = 0;
    for (const std::string& name : seen) {
        SCOPED_TRACE(name);
        if (name == "accounts.dat" || name == "zantok.dat")
            continue;
        EXPECT_TRUE(holds_unfinished_write(sqlite_side_file_kind(name)));
        if (sqlite_side_file_kind(name) == SqliteSideFile::super_journal) {
            EXPECT_TRUE(name.starts_with("accounts.dat-mj"));
            ++super_journals;
        }
    }
    EXPECT_EQ(super_journals, 1);
    for (const char* database : {"accounts.dat", "zantok.dat"}) {
        const std::string journal = sqlite_side_file_names(database)[0];
        EXPECT_EQ(std::count(seen.begin(), seen.end(), journal), 1) << journal;
    }
}

}  // namespace
}  // namespace zantok
