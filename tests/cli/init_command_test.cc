// zantok init: the demo BBS laid out, an empty board, one from a template, the refusals that leave
// every board as it was, --force, and generated accounts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "runtime/keyed_store.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using ::testing::HasSubstr;
using testing::run_zantok;

// Runs the init command in fresh temporary directories and judges it by its exit code, its
// messages and what is on disk afterwards. Steps that must succeed go through must_run, while
// refusals call run_zantok directly and are mostly checked with directory snapshots from before
// and after. Stored records are read back through other commands, such as export, list and mail,
// so the keyed files are not parsed here. Where a test needs another demo it sets ZANTOK_DEMO for
// one command and clears it at once, since the variable belongs to the whole test process.
const fs::path demo_dir = ZANTOK_DEMO_DIR;
const std::string account_header = "user_id,real_name,class,days_left,credits,keys,time_today\n";
const std::string class_header = "name,class_days,credit_bit,call_limit,day_limit,keys\n";

// Sorting makes two exports equal when they hold the same rows in another order, while repeated
// rows still count. The header is sorted along with the rest, and a missing newline at the end
// makes no difference.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A failed command is recorded with EXPECT, so the caller goes on with whatever output there was.
// input is for commands that read it, such as accounts password with --stdin.
CommandResult must_run(const std::vector<std::string>& args, const std::string& input = "") {
    CommandResult result = run_zantok(args, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result;
}

// The whole number just before words in text, or -1 when there is none. (Found by hand: GCC 12
// warns of std::regex's insides in release builds with the sanitizers.)
int64_t count_before(const std::string& text, const std::string& words) {
    // Takes the first place where words stand. Callers begin words with a space, so the digits end
    // right before it: in "213 due tonight" the walk back from that space reaches the start and
    // yields 213.
    const size_t end = text.find(words);
    if (end == std::string::npos)
        return -1;
    size_t start = end;
    // start > 0 is tested first, so text[start - 1] is never read before the beginning. The cast
    // is needed because isdigit is undefined for the negative values a plain char can hold.
    while (start > 0 &&
           (std::isdigit(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '-'))
        --start;
    return start == end ? -1 : std::stoll(text.substr(start, end - start));
}

// The letters the module's night reports in the audit trail.
int64_t letters_of_a_night(const fs::path& bbs) {
    // Date and time are fixed, so two boards given this night can be compared by their letter
    // counts alone.
    must_run({"nightly", "--dir", bbs.string(), "--date", "2026-12-22", "--time", "03:00:00"});
    auto audit = nlohmann::json::parse(must_run({"audit", "--dir", bbs.string(), "--json"}).out);
    int64_t letters = -1;
    for (const auto& entry : audit) {
        std::string summary = entry.at("summary").get<std::string>();
        // Both conditions are needed: the prefix keeps to the module's own entries, and
        // count_before gives -1 for those that report something else. The last entry that passes
        // sets the result, and with none it stays -1.
        if (int64_t count = count_before(summary, " Warning(s) Msg's Sent");
            summary.starts_with("ZANTOK: ") && count >= 0)
            letters = count;
    }
    return letters;
}

TEST(InitCommand, LaysOutTheDemoFilesClassesAndAccounts) {
    testing::TempDir root;
    fs::path bbs = root.path() / "new" / "bbs";
    CommandResult result = must_run({"init", bbs.string()});
    EXPECT_THAT(result.out, HasSubstr("classes:  8 from classes.csv"));
    EXPECT_THAT(result.out, HasSubstr("accounts: 17 from accounts.csv"));

    for (const auto& entry : fs::directory_iterator(demo_dir)) {
        std::string name = entry.path().filename().string();
        // The two CSV files are imported into the keyed files and must not turn up as copies;
        // every other demo file must be there with the same text.
        if (name == "classes.csv" || name == "accounts.csv") {
            EXPECT_FALSE(fs::exists(bbs / name)) << name;
            continue;
        }
        ASSERT_TRUE(fs::exists(bbs / name)) << name;
        EXPECT_EQ(testing::read_text(bbs / name), testing::read_text(entry.path())) << name;
    }
    // The demo files are written as the export writes them, so the stored records read back as
    // the same rows.
    EXPECT_EQ(sorted_lines(must_run({"accounts", "export", "--dir", bbs.string()}).out),
              sorted_lines(testing::read_text(demo_dir / "accounts.csv")));
    EXPECT_EQ(sorted_lines(must_run({"classes", "export", "--dir", bbs.string()}).out),
              sorted_lines(testing::read_text(demo_dir / "classes.csv")));
}

// Either ZANTOK.MCV or accounts.dat alone is enough to count as a BBS. The first board holds both
// and the message must still name ZANTOK.MCV, so that file takes precedence in the report.
TEST(InitCommand, RefusesABbsThatIsThereWithoutForce) {
    testing::TempDir root;
    fs::path laid_out = root.path() / "laid-out";
    must_run({"init", laid_out.string()});
    fs::path prompt_only = root.path() / "prompt-only";
    fs::create_directory(prompt_only);
    testing::write_text(prompt_only / "ZANTOK.MCV", "5 = 100\n");
    fs::path accounts_only = root.path() / "accounts-only";
    fs::create_directory(accounts_only);
    // This text is no valid database, yet the directory must be refused like the others: what
    // counts is that the file is there, not that it can be read.
    testing::write_text(accounts_only / "accounts.dat", "a sysop's own account database");

    for (const auto& [bbs, marker] :
         std::vector<std::pair<fs::path, std::string>>{{laid_out, "ZANTOK.MCV"},
                                                       {prompt_only, "ZANTOK.MCV"},
                                                       {accounts_only, "accounts.dat"}}) {
        SCOPED_TRACE(bbs.filename().string());
        auto before = testing::directory_snapshot(bbs);
        CommandResult result = run_zantok({"init", bbs.string(), "--accounts", "10"});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_THAT(result.err, HasSubstr("holds a BBS already (" + marker + ")"));
        EXPECT_THAT(result.err, HasSubstr("--force"));
        EXPECT_EQ(testing::directory_snapshot(bbs), before);
    }
}

// Before the second init the board holds 38 accounts: the demo's 17, 20 generated ones and ZED.
// Only 17 may be left afterwards, which shows that the old database was replaced and not added to.
TEST(InitCommand, ForceReplacesTheKeyedFilesMailLedgerAndLogs) {
    testing::TempDir root;
    fs::path bbs = root.path() / "bbs";
    must_run({"init", bbs.string(), "--accounts", "20"});
    testing::write_text(root.path() / "more.csv",
                        "user_id,real_name,class,days_left,credits,keys,time_today\n"
                        "ZED,Zed Quarrington,NEW,14,50,,0\n");
    must_run({"accounts", "import", (root.path() / "more.csv").string(), "--dir", bbs.string()});
    // A new board starts without these four files, so after --force they must be absent and not
    // merely emptied.
    for (const char* name : {"ZANTOK.LOG", "AUDIT.LOG", "zantok.dat", "mail.dat"})
        testing::write_text(bbs / name, "left from before");
    testing::write_text(bbs / "ZANTOK.MCV", "5 = 1\n");
    testing::write_text(bbs / "NOTES.TXT", "the sysop's own notes");

    must_run({"init", bbs.string(), "--force"});

    for (const char* name : {"ZANTOK.LOG", "AUDIT.LOG", "zantok.dat", "mail.dat"})
        EXPECT_FALSE(fs::exists(bbs / name)) << name;
    EXPECT_EQ(testing::read_text(bbs / "ZANTOK.MCV"), testing::read_text(demo_dir / "ZANTOK.MCV"));
    EXPECT_EQ(testing::read_text(bbs / "NOTES.TXT"), "the sysop's own notes");
    auto accounts =
        nlohmann::json::parse(must_run({"accounts", "list", "--dir", bbs.string(), "--json"}).out);
    EXPECT_EQ(accounts.size(), 17u);
}

TEST(InitCommand, GeneratedAccountsAreTheSameForTheSameSeed) {
    testing::TempDir root;
    // Each call lays out a directory of its own, so no records left by an earlier call can enter
    // the comparison of seeds.
    auto export_of = [&](const std::string& name, const std::string& seed) {
        fs::path bbs = root.path() / name;
        CommandResult result =
            must_run({"init", bbs.string(), "--accounts", "300", "--seed", seed});
        EXPECT_THAT(
            result.out,
            HasSubstr("generated 300 accounts, USER0000001 to USER0000300 (seed " + seed + ")"));
        return must_run({"accounts", "export", "--dir", bbs.string()}).out;
    };
    std::string first = export_of("a", "5");
    // One header line, the demo's 17 accounts and 300 generated ones, 318 lines in all: generated
    // accounts join the demo's and do not replace them.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1 + 17 + 300);
    EXPECT_EQ(export_of("b", "5"), first);
    EXPECT_NE(export_of("c", "6"), first);
}

// Init's own forecast of due accounts is checked against a real night. The demo alone gives the
// baseline, and the larger board holds the same demo accounts, so its night must send the baseline
// plus the forecast. A baseline of 4 and a forecast of 250 would call for 254 letters.
TEST(InitCommand, TheNightWarnsExactlyTheGeneratedAccountsCountedDue) {
    testing::TempDir root;
    fs::path demo = root.path() / "demo";
    must_run({"init", demo.string()});
    int64_t demo_letters = letters_of_a_night(demo);
    EXPECT_GT(demo_letters, 0);

    constexpr int64_t generated = 2000;
    fs::path bbs = root.path() / "bbs";
    CommandResult init = must_run({"init", bbs.string(), "--accounts", std::to_string(generated)});
    int64_t due = count_before(init.out, " due tonight");
    // For 2000 accounts the bounds are 180 and 320, both exclusive, so the share due must lie
    // between 9 and 16 percent.
    EXPECT_GT(due, generated * 9 / 100);
    EXPECT_LT(due, generated * 16 / 100);
    // count_before gives -1 for a missing phrase, so these also fail when init does not print the
    // count. Each group needs at least one member, or the night below would not be tried on
    // accounts of that kind.
    EXPECT_GT(count_before(init.out, " holding NOWARN themselves"), 0);
    EXPECT_GT(count_before(init.out, " in classes with the credit bit"), 0);
    EXPECT_GT(count_before(init.out, " in classes whose days never run out"), 0);

    EXPECT_EQ(letters_of_a_night(bbs), demo_letters + due);
}

TEST(InitCommand, RefusesACountOutOfBoundsAndABrokenDemo) {
    testing::TempDir root;
    // One below the least and one above the greatest count allowed. Exit code 2 marks a bad
    // command line; the broken demo further down gives 1, for a request that was understood but
    // refused.
    for (const char* count : {"-1", "10000001"}) {
        CommandResult result =
            run_zantok({"init", (root.path() / "x").string(), "--accounts", count});
        EXPECT_EQ(result.exit_code, 2) << count;
        EXPECT_THAT(result.err, HasSubstr("zantok: init: --accounts: \"" + std::string(count) +
                                          "\" is not a whole number from 0 to 10000000\n"));
    }
    EXPECT_FALSE(fs::exists(root.path() / "x"));

    // ZANTOK_DEMO points init at another demo, here one whose accounts file is bad.
    fs::path broken = root.path() / "broken-demo";
    fs::create_directory(broken);
    testing::write_text(broken / "classes.csv",
                        "name,class_days,credit_bit,call_limit,day_limit,keys\n"
                        "GUEST,7,0,30,60,\n");
    testing::write_text(broken / "accounts.csv",
                        "user_id,real_name,class,days_left,credits,keys,time_today\n"
                        "VISITOR,A Visitor,GUEST,7,0,,0\n"
                        "LOST,Lost Soul,MISSING,7,0,,0\n");
    testing::write_text(broken / "GUEST.LOW", "Welcome, guest.\n");
    // Cleared again before the checks, because a demo left set here could be picked up by later
    // init runs in this process.
    setenv("ZANTOK_DEMO", broken.c_str(), 1);
    CommandResult result = run_zantok({"init", (root.path() / "y").string()});
    unsetenv("ZANTOK_DEMO");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err,
                HasSubstr("accounts.csv line 3: class \"MISSING\" is not in the class database"));
    EXPECT_THAT(result.err, HasSubstr("the demo's accounts.csv was refused; nothing was laid out"));
    EXPECT_FALSE(fs::exists(root.path() / "y"));
}

// Three broken demos, each failing at a later step, are tried on three kinds of target, nine runs
// in all. The later the failure, the more init has already stored, and none of it may show in the
// target.
TEST(InitCommand, AnInitThatFailsPartWayLeavesTheTargetAsItWas) {
    // Describes a demo by its differences from the real one: files holds the texts to replace,
    // args the extra options needed to reach the failure, and message what the error output must
    // contain.
    struct Demo {
        std::string name;
        std::map<std::string, std::string> files;  // in place of the demo's own
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Demo> demos = {
        {"classes refused",
         {{"classes.csv", class_header + "GUEST,7,2,30,60,\n"}},
         {},
         "classes.csv line 2: credit_bit \"2\" must be 0 or 1"},
        // The classes are stored before the accounts are refused.
        {"accounts refused",
         {{"accounts.csv", account_header + "LOST,Lost Soul,MISSING,7,0,,0\n"}},
         {},
         "accounts.csv line 2: class \"MISSING\" is not in the class database"},
        // Both files are stored before generating accounts fails.
        {"no class to generate accounts in",
         {{"classes.csv", class_header}, {"accounts.csv", account_header}},
         {"--accounts", "5"},
         "holds no class; import classes first"},
    };
    struct Target {
        std::string name;
        std::function<void(const fs::path& bbs)> lay_out;  // none: bbs and its parent are missing
        std::vector<std::string> args;
    };
    const std::vector<Target> targets = {
        {"a new directory", nullptr, {}},
        {"a sysop's directory holding files of the demo's names and an empty class database",
         [](const fs::path& bbs) {
             // Without ZANTOK.MCV and accounts.dat this directory is no BBS yet, so init needs no
             // --force and gets as far as the broken demo. PREMIUM.LOW is also a name of the
             // demo's, so files copied in too early would overwrite the sysop's text.
             fs::create_directory(bbs);
             testing::write_text(bbs / "NOTES.TXT", "the sysop's own notes");
             testing::write_text(bbs / "PREMIUM.LOW", "the sysop's own letter");
             testing::TempDir scratch;
             {
                 // The Runtime sits in a block of its own, so it is destroyed before the database
                 // file it opened is copied.
                 RuntimeOptions options;
                 options.directory = scratch.path();
                 // Of no classes yet, so that generating accounts still finds none.
                 Runtime(options).store().class_database();
             }
             fs::copy_file(scratch.path() / "bbsclas.dat", bbs / "bbsclas.dat");
         },
         {}},
        {"a laid-out BBS, with --force",
         [](const fs::path& bbs) {
             must_run({"init", bbs.string(), "--accounts", "20"});
             testing::write_text(bbs / "ZANTOK.LOG", "the night's log");
         },
         {"--force"}},
    };
    for (const auto& demo : demos) {
        for (const auto& target : targets) {
            SCOPED_TRACE(demo.name + ", into " + target.name);
            testing::TempDir root;
            fs::path broken = root.path() / "demo";
            // Copies the good demo first; the texts of demo.files then overwrite theirs, so that
            // only the intended fault stops init.
            fs::copy(demo_dir, broken);
            for (const auto& [name, text] : demo.files) testing::write_text(broken / name, text);
            fs::path bbs = root.path() / "new" / "bbs";
            if (target.lay_out) {
                // create_directory makes one level only, so the parent has to be there before a
                // target calls it for bbs. Without lay_out both levels stay missing.
                fs::create_directory(root.path() / "new");
                target.lay_out(bbs);
            }
            auto before = target.lay_out ? testing::directory_snapshot(bbs)
                                         : std::map<std::string, std::string>{};

            std::vector<std::string> args = {"init", bbs.string()};
            args.insert(args.end(), target.args.begin(), target.args.end());
            args.insert(args.end(), demo.args.begin(), demo.args.end());
            setenv("ZANTOK_DEMO", broken.c_str(), 1);
            CommandResult result = run_zantok(args);
            unsetenv("ZANTOK_DEMO");

            EXPECT_EQ(result.exit_code, 1);
            EXPECT_THAT(result.err, HasSubstr(demo.message));
            EXPECT_EQ(result.out, "");
            // For a missing target the check is on new and not on bbs: a parent directory that
            // init made on the way must be gone as well.
            if (target.lay_out)
                EXPECT_EQ(testing::directory_snapshot(bbs), before);
            else
                EXPECT_FALSE(fs::exists(root.path() / "new"));
        }
    }
}

// The names of the files directly in a directory.
std::set<std::string> file_names(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

nlohmann::json listed(const std::string& records, const fs::path& bbs) {
    return nlohmann::json::parse(must_run({records, "list", "--dir", bbs.string(), "--json"}).out);
}

TEST(InitCommand, EmptyLaysOutTheSetupFilesAndEmptyKeyedFilesOnly) {
    testing::TempDir root;
    fs::path bbs = root.path() / "own";
    CommandResult result = must_run({"init", bbs.string(), "--empty"});
    EXPECT_THAT(result.out,
                ::testing::StartsWith("Laid out an empty board in " + bbs.string() +
                                      "\n  files:    HOST.MCV ZANTOK.MCV ZANTOK.MDF\n"));
    // The set is compared whole, so a stray letter file, CSV file, mail store or log fails the
    // test just as a missing file does.
    EXPECT_EQ(file_names(bbs),
              (std::set<std::string>{"HOST.MCV", "ZANTOK.MCV", "ZANTOK.MDF", "accounts.dat",
                                     "bbsclas.dat", "ssh_host_ed25519_key"}));
    for (const char* name : {"HOST.MCV", "ZANTOK.MCV", "ZANTOK.MDF"})
        EXPECT_EQ(testing::read_text(bbs / name), testing::read_text(demo_dir / name)) << name;
    EXPECT_EQ(listed("accounts", bbs), nlohmann::json::array());
    EXPECT_EQ(listed("classes", bbs), nlohmann::json::array());
    // Every verb a sysop runs next finds a board here.
    for (const std::vector<std::string>& verb :
         {std::vector<std::string>{"start", "--dir", bbs.string()},
          {"due", "--dir", bbs.string()},
          {"report", "--dir", bbs.string()},
          {"nightly", "--dir", bbs.string(), "--date", "2026-12-22", "--dry-run"}}) {
        CommandResult run = run_zantok(verb);
        EXPECT_EQ(run.exit_code, 0) << verb[0] << ": " << run.err;
    }
}

// The board's own letters hold none of the demo's texts: with no DAY1.LOW about, a user with a
// day left gets the days text of entry 18.
TEST(InitCommand, AnEmptyBoardsLettersAreMadeOfItsPromptFileAlone) {
    testing::TempDir root;
    fs::path bbs = root.path() / "own";
    must_run({"init", bbs.string(), "--empty"});
    testing::write_text(root.path() / "classes.csv", class_header + "MEMBER,30,0,60,120,\n");
    testing::write_text(root.path() / "accounts.csv",
                        account_header + "ZOE,Zoe Quarry,MEMBER,1,500,,0\n");
    // Classes go in before accounts, because an account row whose class is not in the class
    // database is refused.
    must_run({"classes", "import", (root.path() / "classes.csv").string(), "--dir", bbs.string()});
    must_run(
        {"accounts", "import", (root.path() / "accounts.csv").string(), "--dir", bbs.string()});
    must_run({"nightly", "--dir", bbs.string(), "--date", "2026-12-22", "--time", "03:00:00"});
    auto mail = nlohmann::json::parse(
        must_run({"mail", "--dir", bbs.string(), "--to", "ZOE", "--json"}).out);
    ASSERT_EQ(mail.size(), 1u);
    const std::string body = mail[0].at("body").get<std::string>();
    EXPECT_THAT(body, HasSubstr("The time in your account class is nearly used up."));
    EXPECT_THAT(body, ::testing::Not(HasSubstr("Your membership runs out TOMORROW")));
}

// A template after a night of its own, with a password, letter files of its own, changed texts
// and a class of its own, and files that are no setup of a board.
void lay_out_template(const fs::path& board) {
    must_run({"init", board.string()});
    // The CSV goes beside the board and not in it, so it is not one of the template's files. VIP
    // joins the demo's 8 classes, hence the 9 that init later reports.
    testing::write_text(board.parent_path() / "vip.csv", class_header + "VIP,90,0,-1,-1,CHAT\n");
    must_run(
        {"classes", "import", (board.parent_path() / "vip.csv").string(), "--dir", board.string()});
    // This night and the password below give the template a history and user data of its own, so
    // that there is something a new board could wrongly inherit.
    must_run({"nightly", "--dir", board.string(), "--date", "2026-12-22", "--time", "03:00:00"});
    must_run({"accounts", "password", "ALICE", "--dir", board.string(), "--stdin"},
             "a password of ALICE's\n");
    testing::write_text(board / "VIP.LOW", "Dear VIP,\n\n");
    // The lower-case name checks that a letter file is recognised in that form too, and that the
    // copy keeps the name as written.
    testing::write_text(board / "day7.low", "A week is left.\n\n");
    std::string prompts = testing::read_text(board / "ZANTOK.MCV");
    testing::write_text(board / "ZANTOK.MCV", prompts + "\n# changed by the template's sysop\n");
    testing::write_text(board / "NOTES.TXT", "the template's sysop's own notes");
}

TEST(InitCommand, FromATemplateLaysOutItsSetupAndClassesButNoneOfItsUsersOrHistory) {
    testing::TempDir root;
    fs::path board = root.path() / "template";
    lay_out_template(board);
    // Taken once the template is complete and just before init, so a difference found afterwards
    // comes from laying out the new board, even if init merely opened a file for reading.
    const auto template_before = testing::directory_snapshot(board);
    fs::path bbs = root.path() / "own";

    CommandResult result = must_run({"init", bbs.string(), "--from", board.string()});

    EXPECT_THAT(result.out, ::testing::StartsWith("Laid out " + bbs.string() +
                                                  " from the template " + board.string() + "\n"));
    EXPECT_THAT(result.out, HasSubstr("  classes:  9 from the template's bbsclas.dat\n"));
    EXPECT_THAT(result.out, HasSubstr("  accounts: none (a template lends its setup, not its "
                                      "users)\n"));
    EXPECT_EQ(testing::directory_snapshot(board), template_before);
    // The template's notes and whatever its night wrote must be missing here, while VIP.LOW and
    // day7.low, which the demo does not have, must have come along.
    EXPECT_EQ(file_names(bbs), (std::set<std::string>{
                                   "DAY1.LOW", "DAY3.LOW", "HOST.MCV", "PREMIUM.LOW", "SUPERUS.LOW",
                                   "VIP.LOW", "ZANTOK.MCV", "ZANTOK.MDF", "accounts.dat",
                                   "bbsclas.dat", "day7.low", "ssh_host_ed25519_key"}));
    // The new board's host key is its own, not the template's.
    EXPECT_NE(testing::read_text(bbs / "ssh_host_ed25519_key"),
              testing::read_text(board / "ssh_host_ed25519_key"));
    // The databases and the host key are skipped: accounts are not carried over, the key is new,
    // and the classes are compared as exports below. The remaining files must match the template's
    // text.
    for (const auto& name : file_names(bbs)) {
        if (name.ends_with(".dat") || name == "ssh_host_ed25519_key")
            continue;
        EXPECT_EQ(testing::read_text(bbs / name), testing::read_text(board / name)) << name;
    }
    EXPECT_EQ(must_run({"classes", "export", "--dir", bbs.string()}).out,
              must_run({"classes", "export", "--dir", board.string()}).out);
    EXPECT_EQ(listed("accounts", bbs), nlohmann::json::array());
    EXPECT_EQ(must_run({"ledger", "--dir", bbs.string(), "--json"}).out, "[]\n");
}

// With --force an empty board or a template's replaces the board that is there whole, letter
// files included; files that are no part of a board stay.
TEST(InitCommand, ForceLaysAnEmptyBoardOrATemplatesOverABoardWithoutItsLetterFiles) {
    testing::TempDir root;
    fs::path board = root.path() / "template";
    // The template is an empty board with one letter file added, so MEMBER.LOW is the only file by
    // which the two expected sets differ.
    must_run({"init", board.string(), "--empty"});
    testing::write_text(board / "MEMBER.LOW", "Dear member,\n\n");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::set<std::string> files;
    };
    const std::vector<Case> cases = {
        {"--empty",
         {"--empty"},
         {"HOST.MCV", "NOTES.TXT", "ZANTOK.MCV", "ZANTOK.MDF", "accounts.dat", "bbsclas.dat",
          "ssh_host_ed25519_key"}},
        {"--from",
         {"--from", board.string()},
         {"HOST.MCV", "MEMBER.LOW", "NOTES.TXT", "ZANTOK.MCV", "ZANTOK.MDF", "accounts.dat",
          "bbsclas.dat", "ssh_host_ed25519_key"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path bbs = root.path() / ("over-demo" + c.name);
        must_run({"init", bbs.string()});
        // The night's files, the demo's letter files and VIP.LOW make up what must be gone after
        // --force, while NOTES.TXT is in both expected sets.
        must_run({"nightly", "--dir", bbs.string(), "--date", "2026-12-22"});
        testing::write_text(bbs / "VIP.LOW", "the old board's own letter file");
        testing::write_text(bbs / "NOTES.TXT", "the sysop's own notes");
        std::vector<std::string> args = {"init", bbs.string(), "--force"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        must_run(args);
        EXPECT_EQ(file_names(bbs), c.files);
        EXPECT_EQ(listed("accounts", bbs), nlohmann::json::array());
        EXPECT_EQ(listed("classes", bbs), nlohmann::json::array());
    }
}

// A writer's transaction on the template's class database, killed before it committed: the
// journal it leaves is one that the next reader of the file plays back.
void cut_a_write_short(const fs::path& database) {
    // The write is made in a child process, which can end with its transaction open while the test
    // itself goes on.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child may leave only through _exit: returning would run the remaining tests a second
    // time, and exit would run cleanup inherited from the parent.
    if (child == 0) {
        sqlite3* db = nullptr;
        // A failure in the child does not reach the parent's test results, so it is passed on as
        // exit status 1, which the check after waitpid turns into a failed assertion.
        if (sqlite3_open(database.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN; CREATE TABLE cut_short(x); INSERT INTO cut_short VALUES (1);",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        // The connection must still be open here, since closing it would roll the transaction back
        // and remove the journal.
        _exit(0);  // neither committed nor rolled back
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without a journal on disk the cut-short case would be trying an ordinary board, so its
    // presence is confirmed first.
    ASSERT_TRUE(fs::exists(database.string() + "-journal"));
}

TEST(InitCommand, RefusalsLeaveTheTargetAndTheTemplateAsTheyWere) {
    testing::TempDir root;
    const fs::path board = root.path() / "template";
    must_run({"init", board.string()});
    const fs::path no_board = root.path() / "no-board";
    fs::create_directory(no_board);
    testing::write_text(no_board / "ZANTOK.MCV", testing::read_text(demo_dir / "ZANTOK.MCV"));
    testing::write_text(no_board / "PREMIUM.LOW", "a letter file without a board");
    const fs::path cut_short = root.path() / "cut-short";
    must_run({"init", cut_short.string()});
    // From here on no command may read this board's classes: that would play the journal back and
    // end the state its case relies on.
    cut_a_write_short(cut_short / "bbsclas.dat");
    const fs::path laid_out = root.path() / "laid-out";
    must_run({"init", laid_out.string(), "--empty"});
    const fs::path sysops_own = root.path() / "sysops-own";
    fs::create_directory(sysops_own);
    testing::write_text(sysops_own / "NOTES.TXT", "the sysop's own notes");

    // options follow the target on the command line. message is matched as the start of the error
    // output, so more text may come after it.
    struct Case {
        std::string name;
        fs::path target;
        std::vector<std::string> options;
        int exit_code;
        std::string message;
    };
    // The first three cases clash on the command line and exit with 2, whatever the directories
    // hold. The others are refused for what is found on disk and exit with 1.
    const std::vector<Case> cases = {
        {"--empty with --from",
         sysops_own,
         {"--empty", "--from", board.string()},
         2,
         "zantok: init: --empty excludes --from\n"},
        {"generated accounts in an empty board",
         sysops_own,
         {"--empty", "--accounts", "5"},
         2,
         "zantok: init: --empty excludes --accounts\n"},
        {"generated accounts in a template's board",
         sysops_own,
         {"--from", board.string(), "--accounts", "5"},
         2,
         "zantok: init: --from excludes --accounts\n"},
        {"a template that is not there",
         sysops_own,
         {"--from", (root.path() / "none").string()},
         1,
         "zantok: no template board " + (root.path() / "none").string() + "\n"},
        {"a template that is a file",
         sysops_own,
         {"--from", (sysops_own / "NOTES.TXT").string()},
         1,
         "zantok: no template board " + (sysops_own / "NOTES.TXT").string() + "\n"},
        {"a template without an account database",
         sysops_own,
         {"--from", no_board.string()},
         1,
         "zantok: the template " + no_board.string() +
             " is no board: it holds no accounts.dat (a board laid out by zantok init holds "
             "ZANTOK.MCV and accounts.dat)\n"},
        {"a template holding a write cut short",
         sysops_own,
         {"--from", cut_short.string()},
         1,
         "zantok: the template " + cut_short.string() +
             " holds bbsclas.dat-journal, the journal of a write that was cut short; lay out "
             "from it once its host has recovered it (any zantok command that reads that file "
             "does, such as zantok classes list --dir " +
             cut_short.string() + ")\n"},
        {"a template that is the target",
         board,
         {"--force", "--from", board.string()},
         1,
         "zantok: the template " + board.string() +
             " is the board to lay out; name another directory\n"},
        {"an empty board over a board",
         laid_out,
         {"--empty"},
         1,
         "zantok: " + laid_out.string() +
             " holds a BBS already (ZANTOK.MCV); give --force to replace it\n"},
        {"a template's board over a board",
         laid_out,
         {"--from", board.string()},
         1,
         "zantok: " + laid_out.string() +
             " holds a BBS already (ZANTOK.MCV); give --force to replace it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<fs::path, std::map<std::string, std::string>> before;
        // All five directories are recorded anew for each case, not just its target, so a change
        // to an unrelated board is caught too, and under the name of the case that made it.
        for (const fs::path& dir : {board, no_board, cut_short, laid_out, sysops_own})
            before[dir] = testing::directory_snapshot(dir);
        std::vector<std::string> args = {"init", c.target.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CommandResult result = run_zantok(args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_THAT(result.err, ::testing::StartsWith(c.message));
        EXPECT_EQ(result.out, "");
        for (const auto& [dir, snapshot] : before)
            EXPECT_EQ(testing::directory_snapshot(dir), snapshot) << dir;
    }
    // A template is refused before a target that is not there is made.
    CommandResult result =
        run_zantok({"init", (root.path() / "new").string(), "--from", no_board.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_FALSE(fs::exists(root.path() / "new"));
}

}  // namespace
}  // namespace zantok
