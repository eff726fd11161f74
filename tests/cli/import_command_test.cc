// zantok accounts and zantok classes: import, export and list, end to end through the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_zantok;

const fs::path demo_dir = ZANTOK_DEMO_DIR;
const std::string account_header = "user_id,real_name,class,days_left,credits,keys,time_today\n";
const std::string class_header = "name,class_days,credit_bit,call_limit,day_limit,keys\n";

CommandResult must_run(const std::vector<std::string>& args) {
    CommandResult result = run_zantok(args);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
}

class ImportCommand : public ::testing::Test {
  protected:
    std::string dir() const { return bbs_.path().string(); }
    fs::path bbs() const { return bbs_.path(); }
    std::string csv(const std::string& name, const std::string& text) {
        testing::write_text(files_.path() / name, text);
        return (files_.path() / name).string();
    }
    std::string file(const std::string& name) const { return (files_.path() / name).string(); }

  private:
    testing::TempDir bbs_;
    testing::TempDir files_;
};

TEST_F(ImportCommand, BuildsABbsFromCsvAndShowsItBack) {
    EXPECT_EQ(
        must_run({"classes", "import", (demo_dir / "classes.csv").string(), "--dir", dir()}).out,
        "classes.csv: 8 classes imported (8 added, 0 replaced)\n");
    EXPECT_EQ(
        must_run({"accounts", "import", (demo_dir / "accounts.csv").string(), "--dir", dir()}).out,
        "accounts.csv: 17 accounts imported (17 added, 0 replaced)\n");
    std::string renew = csv("renew.csv", account_header +
                                             "ALICE,Alice Marwood,PREMIUM,30,900,,0\n"
                                             "ZED,Zed Quarrington,NEW,14,50,,0\n");
    EXPECT_EQ(must_run({"accounts", "import", renew, "--dir", dir()}).out,
              "renew.csv: 2 accounts imported (1 added, 1 replaced)\n");

    auto accounts =
        nlohmann::json::parse(must_run({"accounts", "list", "--dir", dir(), "--json"}).out);
    ASSERT_EQ(accounts.size(), 18u);
    EXPECT_EQ(accounts[0], nlohmann::json({{"user_id", "ALICE"},
                                           {"real_name", "Alice Marwood"},
                                           {"class", "PREMIUM"},
                                           {"days_left", 30},
                                           {"credits", 900},
                                           {"keys", nlohmann::json::array()},
                                           {"time_today", 0}}));
    auto classes =
        nlohmann::json::parse(must_run({"classes", "list", "--dir", dir(), "--json"}).out);
    ASSERT_EQ(classes.size(), 8u);
    EXPECT_EQ(
        classes[0],
        nlohmann::json({{"name", "LIFETIME"},
                        {"class_days", -1},
                        {"credit_bit", false},
                        {"call_limit", -1},
                        {"day_limit", 240},
                        {"keys", nlohmann::json::array({"FILES", "UPLOAD", "CHAT", "GAMES"})}}));

    std::string table = must_run({"classes", "list", "--dir", dir()}).out;
    EXPECT_THAT(table, HasSubstr("NAME             CLASS DAYS  CREDIT BIT  MINUTES PER CALL"));
    EXPECT_THAT(table, HasSubstr("LIFETIME          unlimited  no                      none"));
    EXPECT_THAT(table, HasSubstr("\n8 classes\n"));
    EXPECT_THAT(must_run({"accounts", "list", "--dir", dir()}).out, HasSubstr("\n18 accounts\n"));
}

TEST_F(ImportCommand, ExportToAFileMatchesStandardOutputAndImportsBackUnchanged) {
    must_run({"init", dir()});
    for (const char* what : {"accounts", "classes"}) {
        SCOPED_TRACE(what);
        std::string shown = must_run({what, "export", "--dir", dir()}).out;
        std::string out = file(std::string(what) + ".csv");
        EXPECT_EQ(must_run({what, "export", "--dir", dir(), "--output", out}).out, "");
        EXPECT_EQ(testing::read_text(out), shown);
        EXPECT_FALSE(fs::exists(out + ".partial"));
        must_run({what, "import", out, "--dir", dir()});
        EXPECT_EQ(must_run({what, "export", "--dir", dir()}).out, shown);
    }
}

TEST_F(ImportCommand, ABadFileIsReportedRowByRowAndNothingIsStored) {
    must_run({"init", dir()});
    std::string bad = csv("bad.csv", account_header +
                                         "ALICE,Alice Marwood,PREMIUM,1,1,,0\n"
                                         "TOOLONGTOOLONGTOOLONGTOOLONG123,X,PREMIUM,1,1,,0\n"
                                         "BOB,Bob,GOLD,1,1,,0\n"
                                         "CAROL,Carol,NEW,1,1\n"
                                         "alice,Again,NEW,1,1,,0\n");
    auto before = testing::directory_snapshot(bbs());
    CommandResult result = run_zantok({"accounts", "import", bad, "--dir", dir()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "bad.csv line 3: user-id \"TOOLONGTOOLONGTOOLONGTOOLONG123\" is 31 characters; at "
              "most 29\n"
              "bad.csv line 4: class \"GOLD\" is not in the class database\n"
              "bad.csv line 5: 5 fields; expected 7 "
              "(user_id,real_name,class,days_left,credits,keys,time_today)\n"
              "bad.csv line 6: user-id \"alice\" is given twice (first on line 2)\n"
              "zantok: bad.csv: nothing was imported; 4 problems\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing::directory_snapshot(bbs()), before);
}

TEST_F(ImportCommand, StoredControlCharactersNeverReachTheTerminalRaw) {
    must_run({"init", dir()});
    {
        RuntimeOptions options;
        options.directory = bbs();
        Runtime runtime(options);
        AccountFields evil;
        evil.user_id = "EVIL\x1b[2J";
        evil.real_name = "Ring\a";
        evil.class_name = "NEW";
        testing::put_account(runtime, evil);
    }
    std::string table = must_run({"accounts", "list", "--dir", dir()}).out;
    EXPECT_THAT(table, HasSubstr("EVIL\\x1b[2J"));
    EXPECT_THAT(table, HasSubstr("Ring\\x07"));
    EXPECT_THAT(table, Not(HasSubstr("\x1b")));
    std::string json = must_run({"accounts", "list", "--dir", dir(), "--json"}).out;
    EXPECT_THAT(json, Not(HasSubstr("\x1b")));
    bool listed = false;
    for (const auto& account : nlohmann::json::parse(json))
        listed = listed || account["user_id"] == "EVIL\x1b[2J";
    EXPECT_TRUE(listed);
    // Into a pipe or a file the export is data, byte for byte.
    EXPECT_THAT(must_run({"accounts", "export", "--dir", dir()}).out,
                HasSubstr("EVIL\x1b[2J,Ring\a,NEW,"));
    // Such a user-id is refused on the way in.
    std::string again = csv("again.csv", must_run({"accounts", "export", "--dir", dir()}).out);
    CommandResult refused = run_zantok({"accounts", "import", again, "--dir", dir()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, HasSubstr("user-id \"EVIL\\x1b[2J\" holds a control character"));
    EXPECT_THAT(refused.err, Not(HasSubstr("\x1b")));
}

TEST_F(ImportCommand, ReadingCommandsNeedABbsAndCreateNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string missing = (bbs() / "missing").string();
    const std::vector<Case> cases = {
        {{"accounts", "list", "--dir", dir()}, "holds no account database accounts.dat"},
        {{"accounts", "export", "--dir", dir()}, "holds no account database accounts.dat"},
        {{"classes", "list", "--dir", dir(), "--json"}, "holds no class database bbsclas.dat"},
        {{"classes", "export", "--dir", dir()}, "holds no class database bbsclas.dat"},
        {{"classes", "list", "--dir", missing}, "no BBS directory " + missing},
        {{"accounts", "import", file("absent.csv"), "--dir", dir()}, "absent.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        CommandResult result = run_zantok(c.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
    }
    EXPECT_TRUE(fs::is_empty(bbs()));
}

// Overwrites the last quarter of an SQLite file's pages, so that the first records still read and
// a walk through them all fails part-way.
void damage_last_pages(const fs::path& file) {
    constexpr std::streamoff page = 4096;
    const auto pages = static_cast<std::streamoff>(fs::file_size(file)) / page;
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((pages - pages / 4) * page);
    out << std::string(static_cast<size_t>(pages / 4 * page), '\xff');
    ASSERT_TRUE(out.good());
}

TEST_F(ImportCommand, AFailedExportLeavesNoPartialFileAndTheOutputAsItWas) {
    must_run({"init", dir(), "--accounts", "300"});
    testing::TempDir damaged;
    fs::copy(bbs(), damaged.path(), fs::copy_options::recursive);
    damage_last_pages(damaged.path() / "accounts.dat");
    const std::string earlier = csv("earlier.csv", "the sysop's earlier export\n");
    const std::string directory = file("a-directory");
    fs::create_directory(directory);
    testing::write_text(fs::path(directory) / "inside.txt", "kept");

    struct Case {
        std::string bbs;
        std::string output;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The export throws after the partial file has been opened and partly written.
        {damaged.path().string(), earlier, "database disk image is malformed"},
        // The partial file is written whole, and the rename fails.
        {dir(), directory, "cannot write " + directory + ": Is a directory"},
        // The partial file cannot be opened.
        {dir(), file("missing/out.csv"), "cannot write " + file("missing/out.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::string before = fs::is_regular_file(c.output) ? testing::read_text(c.output) : "";
        CommandResult result =
            run_zantok({"accounts", "export", "--dir", c.bbs, "--output", c.output});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_FALSE(fs::exists(c.output + ".partial"));
        if (fs::is_regular_file(c.output)) {
            EXPECT_EQ(testing::read_text(c.output), before);
        }
    }
    EXPECT_EQ(testing::read_text(fs::path(directory) / "inside.txt"), "kept");
}

TEST_F(ImportCommand, ARefusedImportLeavesNoNewKeyedFileBehind) {
    const std::string bad_classes = csv("bad_classes.csv", class_header + "GUEST,7,2,30,60,\n");
    const std::string bad_accounts =
        csv("bad_accounts.csv", account_header + "ALICE,Alice Marwood,GOLD,1,1,,0\n");
    const std::string unclosed = csv("unclosed.csv", class_header + "\"GUEST,7,0,30,60,\n");
    auto nothing = [](const fs::path&) {};
    auto accounts_only = [](const fs::path& bbs) {
        RuntimeOptions options;
        options.directory = bbs;
        Runtime runtime(options);
        AccountFields alice;
        alice.user_id = "ALICE";
        alice.class_name = "PREMIUM";
        testing::put_account(runtime, alice);
    };
    auto laid_out = [](const fs::path& bbs) { must_run({"init", bbs.string()}); };

    struct Case {
        std::string bbs;  // what the directory holds
        std::function<void(const fs::path&)> lay_out;
        std::vector<std::string> import;
    };
    const std::vector<Case> cases = {
        {"nothing", nothing, {"classes", "import", bad_classes}},
        {"nothing", nothing, {"classes", "import", unclosed}},
        {"nothing", nothing, {"accounts", "import", bad_accounts}},
        {"accounts only", accounts_only, {"classes", "import", bad_classes}},
        {"accounts only", accounts_only, {"accounts", "import", bad_accounts}},
        {"a laid-out BBS", laid_out, {"classes", "import", bad_classes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bbs + ": " + c.import[0] + " import " +
                     fs::path(c.import[2]).filename().string());
        testing::TempDir bbs;
        c.lay_out(bbs.path());
        auto before = testing::directory_snapshot(bbs.path());
        std::vector<std::string> args = c.import;
        args.insert(args.end(), {"--dir", bbs.path().string()});
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr(": nothing was imported; 1 problem\n"));
        EXPECT_EQ(testing::directory_snapshot(bbs.path()), before);
    }
}

}  // namespace
}  // namespace zantok
