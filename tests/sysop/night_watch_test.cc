// How the night's report watches the module: which files it takes for the ledger (their names
// compared without regard to letter case), and when it says how far the walk has come.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "runtime/ascii_case.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "sysop/night_report.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// The double's night: the walk over every account; for the i-th account, when names has an i-th
// name, the file of that name is read twice by the account's user-id, as the module reads the
// ledger of a due user. Every file is opened before the walk: none may be opened for the first
// time while the night's reads are under way.
Strings names;

void walking_night() {
    HostServices& host = zantok::host();
    std::map<std::string, DatabaseHandle> files;
    for (const auto& name : names)
        if (!files.contains(name))
            files[name] =
                host.open_database(name.c_str(), static_cast<int16_t>(ledger_layout::size), 0, 0);
    uint8_t account[account_layout::size] = {};
    for (size_t i = 0;; ++i) {
        host.select_database(host.variables().account_database);
        const int16_t read =
            host.read_record(account, account, 0, i == 0 ? read_first : read_first_greater, 0);
        host.restore_database();
        if (read == 0)
            break;
        if (i >= names.size())
            continue;
        host.select_database(files[names[i]]);
        uint8_t entry[ledger_layout::size];
        for (int twice = 0; twice < 2; ++twice) host.read_record(entry, account, 0, read_equal, 0);
        host.restore_database();
    }
    for (const auto& [name, file] : files) host.close_database(file);
}

ModuleRecord walking_record{};

void walking_entry() {
    walking_record.slot7_nightly = &walking_night;
    zantok::host().register_module(&walking_record);
}

Strings user_ids(int count) {
    Strings ids;
    for (int i = 1; i <= count; ++i)
        ids.push_back(std::string("U").append(std::to_string(100 + i)));
    return ids;
}

// count accounts; each file the double opens holds an entry for every one of them.
class NightWatch : public ::testing::Test {
  protected:
    explicit NightWatch(int count = 30) : accounts_(user_ids(count)), directory_(contents()) {}

    BbsContents contents() const {
        BbsContents bbs;
        bbs.classes = {{.name = "PREMIUM", .class_days = 30}};
        for (const auto& id : accounts_) bbs.accounts.push_back({.user_id = id});
        return bbs;
    }

    // The runtime with the double started, and an entry for everyone in each file named.
    Runtime& started(const Strings& files) {
        runtime_ = std::make_unique<Runtime>(directory_.options());
        KeyedStore& store = runtime_->store();
        for (const auto& file : files) {
            DatabaseHandle handle = store.open(file, static_cast<int16_t>(ledger_layout::size));
            for (const auto& id : accounts_)
                store.put(handle, encode_ledger_entry({id, "PREMIUM", 5, 50}));
            store.close(handle);
        }
        store.commit();
        runtime_->start_module(&walking_entry);
        return *runtime_;
    }

    Strings accounts_;
    BbsDirectory directory_;
    std::unique_ptr<Runtime> runtime_;
};

// Each name comes back several times, in turns, so that a kind remembered for one name and
// given to another, or remembered wrongly, shows.
TEST_F(NightWatch, TheLedgerIsTheFileOfItsNameInAnyLetterCase) {
    const Strings files = {"zantok.dat", "ZANTOK.DAT", "zantok.da",
                           "Zantok.Dat", "xantok.dat", "zantok.dat2"};
    names.clear();
    for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < files.size(); ++i)
            names.push_back(files[(i + round) % files.size()]);
    ASSERT_LE(names.size(), accounts_.size());
    Strings expected;
    for (size_t i = 0; i < names.size(); ++i)
        if (equal_ignoring_case(names[i], ledger_layout::file_name))
            expected.push_back(accounts_[i]);
    ASSERT_EQ(expected.size(), 15u);

    EXPECT_EQ(run_night(started(files)).held_back, expected);
    names.clear();
}

TEST_F(NightWatch, ProgressIsToldAtEveryStepOfTheWalkAndNowhereElse) {
    struct Case {
        int64_t every;
        std::vector<int64_t> told;
    };
    // 30 accounts.
    const Case cases[] = {
        {1, {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
        {7, {7, 14, 21, 28}},
        {15, {15, 30}},
        {30, {30}},
        {31, {}},
        {0, {}},
        {-5, {}},
    };
    names.clear();
    Runtime& runtime = started({});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("every ").append(std::to_string(c.every)));
        std::vector<int64_t> told;
        NightOptions options;
        options.progress_every = c.every;
        options.progress = [&](int64_t read) { told.push_back(read); };
        CountingSink counts;
        const NightTally tally = run_watched_night(runtime, counts, options, NightEnd::kept);
        EXPECT_EQ(tally.accounts_read, 30);
        EXPECT_EQ(told, c.told);
    }
}

}  // namespace
}  // namespace zantok::testing
