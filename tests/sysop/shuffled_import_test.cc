// A file out of key order takes another way into the keyed files than one in key order (its rows
// kept aside and put in key order first): both must store the same, byte for byte, and report
// the same, merged into a board that holds some of the accounts already or replacing them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "sysop/bbs_export.h"
#include "sysop/bbs_import.h"
#include "sysop/csv_table.h"
#include "sysop/import_rows.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/csv_text.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::csv_of;

constexpr int file_accounts = 3000;
constexpr int stored_accounts_before = 1200;  // every other one of them as the file gives it

std::vector<std::string> account(int number, bool as_before) {
    const std::string id = "User" + std::to_string(number * 7 % 10007);
    return {number % 3 == 0 ? id : "USER" + id.substr(4),
            "Caller " + std::to_string(number),
            number % 2 == 0 ? "premium" : "BASIC",
            std::to_string(number % 400),
            std::to_string(as_before ? 100 : number * 13 - 9000),
            number % 5 == 0 ? "NOWARN CHAT" : "",
            std::to_string(number * 61 % 86400)};
}

// A board with two classes and the stored accounts: the even of them as the file holds them (so
// unchanged), the odd with other credits (so replaced).
class Board {
  public:
    Board() {
        RuntimeOptions options;
        options.directory = directory_.path();
        runtime_ = std::make_unique<Runtime>(options);
        const fs::path classes = directory_.path() / "in-classes.csv";
        testing::write_text(classes, csv_of(class_columns, {{"PREMIUM", "30", "0", "-1", "-1", ""},
                                                            {"BASIC", "7", "1", "60", "120", ""}}));
        import_classes(*runtime_, classes);
        std::vector<std::vector<std::string>> stored;
        for (int number = 0; number < stored_accounts_before; ++number)
            stored.push_back(account(number, number % 2 == 1));
        const fs::path accounts = directory_.path() / "in-accounts.csv";
        testing::write_text(accounts, csv_of(account_columns, stored));
        import_accounts(*runtime_, accounts);
        fs::remove(classes);
        fs::remove(accounts);
    }

    Runtime& runtime() { return *runtime_; }
    const fs::path& directory() const { return directory_.path(); }

    std::vector<RecordBytes> account_records() {
        KeyedStore& store = runtime_->store();
        const DatabaseHandle accounts = store.account_database();
        const auto length = static_cast<size_t>(store.record_length_of(accounts));
        std::vector<RecordBytes> all;
        store.for_each(accounts,
                       [&](const uint8_t* record) { all.emplace_back(record, record + length); });
        return all;
    }

  private:
    testing::TempDir directory_;
    std::unique_ptr<Runtime> runtime_;
};

// The file's rows in key order, as export writes them, and the same shuffled.
struct TwoFiles {
    std::string in_key_order;
    std::string shuffled;
};

TwoFiles the_file(int accounts) {
    std::vector<std::vector<std::string>> rows;
    for (int number = 0; number < accounts; ++number) rows.push_back(account(number, false));
    std::vector<std::vector<std::string>> shuffled = rows;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20270104));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        // The keys differ beyond letter case only in digits: comparing them folded is the keyed
        // files' order.
        std::string x = a[0], y = b[0];
        std::transform(x.begin(), x.end(), x.begin(), ::toupper);
        std::transform(y.begin(), y.end(), y.begin(), ::toupper);
        return x < y;
    });
    return {csv_of(account_columns, rows), csv_of(account_columns, shuffled)};
}

void expect_same_result(const ImportResult& shuffled, const ImportResult& in_order) {
    EXPECT_EQ(shuffled.rows, in_order.rows);
    EXPECT_EQ(shuffled.added, in_order.added);
    EXPECT_EQ(shuffled.replaced, in_order.replaced);
    EXPECT_EQ(shuffled.unchanged, in_order.unchanged);
    EXPECT_EQ(shuffled.removed, in_order.removed);
}

class ShuffledImport : public ::testing::TestWithParam<ImportMode> {};

TEST_P(ShuffledImport, StoresAndReportsWhatTheSameRowsInKeyOrderDo) {
    const TwoFiles files = the_file(file_accounts);
    Board in_order, shuffled;
    testing::write_text(in_order.directory() / "accounts.csv", files.in_key_order);
    testing::write_text(shuffled.directory() / "accounts.csv", files.shuffled);
    ASSERT_NE(files.in_key_order, files.shuffled);

    const ImportResult in_order_result = import_accounts_from(
        in_order.runtime(), ImportSource::file(in_order.directory() / "accounts.csv"), GetParam());
    const ImportResult shuffled_result = import_accounts_from(
        shuffled.runtime(), ImportSource::file(shuffled.directory() / "accounts.csv"), GetParam());

    expect_same_result(shuffled_result, in_order_result);
    EXPECT_EQ(in_order_result.rows, file_accounts);
    EXPECT_EQ(in_order_result.unchanged, stored_accounts_before / 2);
    EXPECT_EQ(in_order_result.added, file_accounts - stored_accounts_before);
    const std::vector<RecordBytes> records = shuffled.account_records();
    EXPECT_EQ(records.size(), static_cast<size_t>(file_accounts));
    EXPECT_TRUE(records == in_order.account_records()) << "the stored records differ";
}

// A replacement that leaves stored accounts out removes them, whichever order the file is in.
TEST(ShuffledReplacement,
     RemovesTheStoredAccountsTheFileLeavesOut) {  // The file holds accounts 600 on: the stored 0 to
                                                  // 599 are left out.
    TwoFiles files;
    {
        std::vector<std::vector<std::string>> rows;
        for (int number = 600; number < file_accounts; ++number)
            rows.push_back(account(number, false));
        std::vector<std::vector<std::string>> shuffled = rows;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
        files.shuffled = csv_of(account_columns, shuffled);
    }
    Board board;
    testing::write_text(board.directory() / "accounts.csv", files.shuffled);
    const ImportResult result = import_accounts_from(
        board.runtime(), ImportSource::file(board.directory() / "accounts.csv"),
        ImportMode::replace);
    EXPECT_EQ(result.removed, 600);
    EXPECT_EQ(board.account_records().size(), static_cast<size_t>(file_accounts - 600));
}

INSTANTIATE_TEST_SUITE_P(Modes, ShuffledImport,
                         ::testing::Values(ImportMode::merge, ImportMode::replace),
                         [](const ::testing::TestParamInfo<ImportMode>& info) {
                             return info.param == ImportMode::merge ? "Merged" : "Replacing";
                         });

}  // namespace
}  // namespace zantok
