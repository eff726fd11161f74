// nights.dat made whole or not at all: its tables come in one transaction, so that a full disk
// at any write of its making leaves the file with every table of the kept nights or none.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/kept_nights.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/fault_vfs.h"

namespace zantok {
namespace {

using testing::CallPoint;
using testing::FaultVfs;
using testing::FileCall;
using testing::TempDir;

const std::set<std::string> every_table = {"kept", "ended", "held_appends", "append_points"};

// The tables a nights.dat holds, read on a connection of its own.
std::set<std::string> tables_of(const std::filesystem::path& file) {
    std::set<std::string> tables;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &query,
                           nullptr);
        while (query != nullptr && sqlite3_step(query) == SQLITE_ROW)
            tables.insert(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        sqlite3_finalize(query);
    }
    sqlite3_close_v2(db);
    return tables;
}

class KeptNightsCreation : public ::testing::Test {
  protected:
    void SetUp() override {
        FaultVfs::install();
        FaultVfs::reset();
    }
    void TearDown() override { FaultVfs::reset(); }

    static std::unique_ptr<Runtime> runtime_on(const std::filesystem::path& directory) {
        RuntimeOptions options;
        options.directory = directory;
        options.sqlite_vfs = FaultVfs::vfs_name;
        return std::make_unique<Runtime>(options);
    }
    // Attaches nights.dat as a night does; the reason when it fails.
    static std::optional<std::string> attach_fails(Runtime& runtime) {
        try {
            attach_kept_nights(runtime);
        } catch (const HostError& error) {
            return error.what();
        }
        return std::nullopt;
    }
};

TEST_F(KeptNightsCreation, AFullDiskAtAnyWriteOfItsMakingLeavesEveryTableOrNone) {
    std::vector<CallPoint> making;
    {
        TempDir clean;
        auto runtime = runtime_on(clean.path());
        FaultVfs::reset();
        ASSERT_EQ(attach_fails(*runtime), std::nullopt);
        for (const CallPoint& point : FaultVfs::calls())
            if (point.file.rfind(kept_nights_file_name, 0) == 0 && point.call == FileCall::write)
                making.push_back(point);
        runtime.reset();
        ASSERT_EQ(tables_of(clean.path() / kept_nights_file_name), every_table);
    }
    ASSERT_FALSE(making.empty());
    int failed = 0;
    for (const CallPoint& point : making) {
        SCOPED_TRACE("full at " + point.text());
        TempDir bbs;
        auto runtime = runtime_on(bbs.path());
        FaultVfs::reset();
        FaultVfs::inject({point.file, point.call, point.index, SQLITE_FULL});
        const std::optional<std::string> why = attach_fails(*runtime);
        runtime.reset();
        FaultVfs::reset();
        const std::set<std::string> tables = tables_of(bbs.path() / kept_nights_file_name);
        if (why) {
            ++failed;
            EXPECT_EQ(tables, std::set<std::string>{}) << *why;
        } else {
            EXPECT_EQ(tables, every_table);
        }
        // Once there is room, the next night's attach makes it whole.
        auto again = runtime_on(bbs.path());
        EXPECT_EQ(attach_fails(*again), std::nullopt);
        again.reset();
        EXPECT_EQ(tables_of(bbs.path() / kept_nights_file_name), every_table);
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace zantok
