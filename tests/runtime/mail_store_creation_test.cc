// A mail store made whole or not at all: its letters table and their index come in one
// transaction, and a read of the store never writes to it, so that it works on a full disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/mail_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/sqlite_file_checks.h"

namespace zantok {
namespace {

using testing::CallPoint;
using testing::FaultVfs;
using testing::FileCall;
using testing::TempDir;

// Which of the store's parts a mail.dat holds, read on a connection of its own.
struct Parts {
    bool letters = false;
    bool index = false;
    bool operator==(const Parts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parts& parts) {
    return out << "{letters " << parts.letters << ", index " << parts.index << "}";
}

Parts parts_of(const std::filesystem::path& file) {
    Parts parts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master", -1, &query, nullptr);
        while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
            parts.letters = parts.letters || name == "letters";
            parts.index = parts.index || name == "letters_by_addressee";
        }
        sqlite3_finalize(query);
    }
    sqlite3_close_v2(db);
    return parts;
}

bool is_write(const CallPoint& point) {
    return point.call == FileCall::write || point.call == FileCall::truncate ||
           point.call == FileCall::sync || point.call == FileCall::remove;
}

// The calls of the mail store's files that change the disk.
std::vector<CallPoint> mail_writes(const std::vector<CallPoint>& calls) {
    std::vector<CallPoint> writes;
    for (const CallPoint& point : calls)
        if (point.file.rfind(MailStore::file_name, 0) == 0 && is_write(point))
            writes.push_back(point);
    return writes;
}

std::string texts(const std::vector<CallPoint>& points) {
    std::string text;
    for (const CallPoint& point : points) text += point.text() + " ";
    return text;
}

class MailStoreCreationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FaultVfs::install();
        FaultVfs::reset();
    }
    void TearDown() override { FaultVfs::reset(); }

    // A BBS of one account, its runtime on the fault-injecting VFS.
    std::unique_ptr<Runtime> runtime_on(const std::filesystem::path& directory) {
        RuntimeOptions options;
        options.directory = directory;
        options.sysop_name = "Sysop";
        options.sqlite_vfs = FaultVfs::vfs_name;
        auto runtime = std::make_unique<Runtime>(options);
        testing::put_account(*runtime, {.user_id = "ALICE", .class_name = "PREMIUM"});
        runtime->store().commit();
        return runtime;
    }
    // Opens the store as a night does; the reason when it fails.
    static std::optional<std::string> open_fails(Runtime& runtime) {
        try {
            runtime.mail().open();
        } catch (const HostError& error) {
            return error.what();
        }
        return std::nullopt;
    }
    // What a read of the store writes to its files, and how many letters it shows.
    static std::vector<CallPoint> read_writes(const std::filesystem::path& directory,
                                              size_t& shown) {
        FaultVfs::reset();
        RuntimeOptions options;
        options.directory = directory;
        options.sqlite_vfs = FaultVfs::vfs_name;
        Runtime runtime(options);
        shown = runtime.mail().letters().size() + runtime.mail().letters("alice").size();
        return mail_writes(FaultVfs::calls());
    }

    TempDir dir_;
};

TEST_F(MailStoreCreationTest, AFullDiskAtAnyWriteOfANewStoreLeavesItWholeOrEmptyAndReadable) {
    // Every write of the making, counted on a store made without a fault.
    std::vector<CallPoint> making;
    {
        TempDir clean;
        auto runtime = runtime_on(clean.path());
        FaultVfs::reset();
        ASSERT_EQ(open_fails(*runtime), std::nullopt);
        making = mail_writes(FaultVfs::calls());
    }
    ASSERT_FALSE(making.empty());
    int failed = 0;
    for (const CallPoint& point : making) {
        // A full disk refuses writes; a sync or a removal it lets through.
        if (point.call != FileCall::write)
            continue;
        SCOPED_TRACE("full at " + point.text());
        TempDir bbs;
        auto runtime = runtime_on(bbs.path());
        FaultVfs::reset();
        FaultVfs::inject({point.file, point.call, point.index, SQLITE_FULL});
        const std::optional<std::string> why = open_fails(*runtime);
        runtime.reset();
        const Parts parts = parts_of(bbs.path() / MailStore::file_name);
        if (why) {
            ++failed;
            EXPECT_EQ(parts, Parts{}) << *why;
        } else {
            EXPECT_EQ(parts, (Parts{true, true}));
        }
        // What the failed night left is read without a write, the disk full or not.
        size_t shown = 1;
        EXPECT_EQ(texts(read_writes(bbs.path(), shown)), "");
        EXPECT_EQ(shown, 0u);
    }
    // Every write of the making is one it cannot do without.
    EXPECT_GT(failed, 0);
}

TEST_F(MailStoreCreationTest, AStoreThatHoldsBothPartsIsOpenedAndReadWithoutAWrite) {
    {
        auto runtime = runtime_on(dir_.path());
        ASSERT_EQ(open_fails(*runtime), std::nullopt);
    }
    ASSERT_EQ(parts_of(dir_.path() / MailStore::file_name), (Parts{true, true}));
    size_t shown = 1;
    EXPECT_EQ(texts(read_writes(dir_.path(), shown)), "");
    EXPECT_EQ(shown, 0u);
    // As a night opens it, too: nothing to make, nothing written.
    auto runtime = runtime_on(dir_.path());
    FaultVfs::reset();
    ASSERT_EQ(open_fails(*runtime), std::nullopt);
    EXPECT_EQ(texts(mail_writes(FaultVfs::calls())), "");
}

TEST_F(MailStoreCreationTest, AStoreLackingAPartIsReadAsItIsAndMadeWholeByTheNextNight) {
    struct Case {
        const char* name;
        const char* sql;  // what the mail.dat held
        size_t shown;     // letters the reads show (twice: all of them, then ALICE's)
    };
    const Case cases[] = {
        {"an empty file", "", 0},
        {"a table without its index",
         "CREATE TABLE letters(id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL, "
         "addressee TEXT NOT NULL, topic TEXT NOT NULL, date INTEGER NOT NULL, "
         "time INTEGER NOT NULL, flags INTEGER NOT NULL, body TEXT NOT NULL); "
         "INSERT INTO letters(sender, addressee, topic, date, time, flags, body) "
         "VALUES ('Sysop', 'ALICE', 'kept', 0, 0, 16, 'body')",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bbs;
        runtime_on(bbs.path()).reset();
        const std::filesystem::path file = bbs.path() / MailStore::file_name;
        testing::write_text(file, "");
        if (*c.sql != '\0') {
            ASSERT_TRUE(testing::run_sql_elsewhere(file, c.sql));
        }
        size_t shown = 0;
        EXPECT_EQ(texts(read_writes(bbs.path(), shown)), "");
        EXPECT_EQ(shown, c.shown);

        auto runtime = runtime_on(bbs.path());
        FaultVfs::reset();
        ASSERT_EQ(open_fails(*runtime), std::nullopt);
        EXPECT_NE(texts(mail_writes(FaultVfs::calls())), "");
        runtime.reset();
        EXPECT_EQ(parts_of(file), (Parts{true, true}));
        EXPECT_TRUE(testing::integrity_ok(file));
    }
}

TEST_F(MailStoreCreationTest, APreviewMakesNothingInTheBbsMailStore) {
    runtime_on(dir_.path()).reset();
    const std::filesystem::path file = dir_.path() / MailStore::file_name;
    testing::write_text(file, "");
    RuntimeOptions options;
    options.directory = dir_.path();
    options.sqlite_vfs = FaultVfs::vfs_name;
    options.preview = true;
    {
        Runtime runtime(options);
        FaultVfs::reset();
        runtime.mail().open();
        EXPECT_EQ(texts(mail_writes(FaultVfs::calls())), "");
    }
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

}  // namespace
}  // namespace zantok
