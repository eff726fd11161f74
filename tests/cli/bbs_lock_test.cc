// One writer at a time on a BBS: a second writer is refused at once, naming the holder, and
// writes nothing; readers go on; a holder that is killed holds nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/bbs_lock.h"
#include "tests/cli/night_bbs.h"
#include "tests/support/cli_runner.h"
#include "tests/support/snapshot_changes.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using ::testing::HasSubstr;
using testing::NightBbs;
using testing::run_zantok;

// Another zantok at work on a BBS: a child process that holds the BBS's lock through the
// runtime's class until it is let go or killed. It says over a pipe when it holds the lock, so
// nothing waits on the clock.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& directory) {
        int taken[2];
        int release[2];
        if (pipe2(taken, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            throw std::runtime_error("LockHolder: no pipe");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("LockHolder: cannot fork");
        if (pid_ == 0) {
            close(taken[0]);
            close(release[1]);
            char answer = 'n';
            try {
                BbsLock lock(directory);
                answer = 'y';
                if (write(taken[1], &answer, 1) != 1)
                    _exit(1);
                char ignored = 0;
                while (read(release[0], &ignored, 1) > 0) {
                }
                lock.release();
            } catch (...) {
                if (answer == 'n' && write(taken[1], &answer, 1) != 1)
                    _exit(1);
            }
            _exit(0);
        }
        close(taken[1]);
        close(release[0]);
        release_ = release[1];
        char answer = 0;
        const ssize_t got = read(taken[0], &answer, 1);
        close(taken[0]);
        if (got != 1 || answer != 'y') {
            let_go();
            throw std::runtime_error("LockHolder: the child could not take the lock");
        }
    }
    ~LockHolder() { let_go(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    pid_t pid() const { return pid_; }

    void let_go() {
        if (release_ >= 0)
            close(release_);
        release_ = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // kill -9: the holder gets no chance to let go or to remove its lock file.
    void kill_hard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        let_go();
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
};

std::string local_date_today() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The refusal a writer gets while holder works on directory: the pid, and since when as the
// holder wrote it into the lock file (the time alone when it is today's).
std::string refusal_while(const LockHolder& holder, const fs::path& directory) {
    const std::string held = testing::read_text(directory / bbs_lock_file_name);
    const std::string since_prefix = "\nsince ";
    const size_t at = held.find(since_prefix);
    EXPECT_EQ(held.substr(0, at), "pid " + std::to_string(holder.pid()));
    std::string since = held.substr(at + since_prefix.size(), 19);
    if (since.starts_with(local_date_today()))
        since = since.substr(11);
    return "zantok: another zantok (pid " + std::to_string(holder.pid()) + ") is working on " +
           directory.string() + " since " + since + "\n";
}

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
    return line;
}

// A BBS with ALICE due tonight, and the CSV files the imports read.
class BbsLockTest : public ::testing::Test {
  protected:
    BbsLockTest() {
        bbs_.put({{.user_id = "ALICE", .days_left = 5, .credits = 200}});
        testing::write_text(accounts_csv(),
                            "user_id,real_name,class,days_left,credits,keys,time_today\n"
                            "ZED,Zed Quarrington,PREMIUM,14,50,,0\n");
        testing::write_text(classes_csv(),
                            "name,class_days,credit_bit,call_limit,day_limit,keys\n"
                            "GOLD,60,0,-1,-1,\n");
    }

    std::string dir() const { return bbs_.dir(); }
    std::string accounts_csv() const { return (bbs_.outside() / "accounts.csv").string(); }
    std::string classes_csv() const { return (bbs_.outside() / "classes.csv").string(); }

    std::vector<std::vector<std::string>> writers() const {
        return {
            {"init", dir(), "--force"},
            {"accounts", "import", accounts_csv(), "--dir", dir()},
            {"classes", "import", classes_csv(), "--dir", dir()},
            {"nightly", "--dir", dir()},
            {"nightly", "--dir", dir(), "--again", "--quiet"},
            {"start", "--dir", dir()},
            {"logon", "ALICE", "--dir", dir()},
            {"logoff", "ALICE", "--dir", dir()},
            {"monitor", "--dir", dir(), "--online", "ALICE"},
            {"expand", "ALICE", "{ZANCLUSER}", "--dir", dir()},
        };
    }

    // The writers of one record, and an import of standard input: whether they go through or
    // are refused (the class in use), they take the lock like every writer.
    std::vector<std::vector<std::string>> editors() const {
        return {
            {"accounts", "import", "-", "--replace", "--dir", dir()},
            {"accounts", "set", "ALICE", "--days", "30", "--dir", dir()},
            {"classes", "set", "PREMIUM", "--class-days", "60", "--dir", dir()},
            {"classes", "delete", "PREMIUM", "--dir", dir()},
            {"accounts", "delete", "ALICE", "--dir", dir()},
        };
    }

    // Those that only read the BBS: a preview and an explanation run on a private copy.
    std::vector<std::vector<std::string>> readers() const {
        return {
            {"audit", "--dir", dir()},
            {"mail", "--dir", dir()},
            {"ledger", "--dir", dir()},
            {"log", "--dir", dir()},
            {"accounts", "list", "--dir", dir()},
            {"accounts", "export", "--dir", dir()},
            {"classes", "list", "--dir", dir()},
            {"classes", "export", "--dir", dir()},
            {"nightly", "--dir", dir(), "--dry-run"},
            {"explain", "ALICE", "--dir", dir()},
        };
    }

    NightBbs bbs_;
};

TEST_F(BbsLockTest, ASecondWriterIsRefusedAtOnceNamingTheHolderAndWritesNothing) {
    // A night first, so that the BBS holds a mail store, a ledger, logs and a kept night.
    bbs_.night("2026-12-22");
    LockHolder holder(bbs_.path());
    const auto before = bbs_.snapshot();
    const std::string refusal = refusal_while(holder, bbs_.path());
    std::vector<std::vector<std::string>> all = writers();
    for (const auto& editor : editors()) all.push_back(editor);
    for (const auto& writer : all) {
        SCOPED_TRACE(joined(writer));
        // Were the lock waited for, this would not return while the holder holds it.
        const CommandResult result = run_zantok(writer);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(testing::changed_files(before, bbs_.snapshot()), std::vector<std::string>{});
    }
}

TEST_F(BbsLockTest, ReadersGoOnWhileAWriterWorksAndWriteNothing) {
    bbs_.night("2026-12-22");
    LockHolder holder(bbs_.path());
    const auto before = bbs_.snapshot();
    for (const auto& reader : readers()) {
        SCOPED_TRACE(joined(reader));
        const CommandResult result = run_zantok(reader);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(testing::changed_files(before, bbs_.snapshot()), std::vector<std::string>{});
    }
}

TEST_F(BbsLockTest, AKilledHoldersLockIsGoneAndTheNextWriterCleansUpAfterIt) {
    LockHolder holder(bbs_.path());
    holder.kill_hard();
    // The lock file stays behind, naming the dead holder; the lock itself went with it.
    ASSERT_TRUE(fs::exists(bbs_.path() / bbs_lock_file_name));
    const CommandResult result = run_zantok({"start", "--dir", dir()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_FALSE(fs::exists(bbs_.path() / bbs_lock_file_name));
}

TEST_F(BbsLockTest, EveryWriterLetsGoOnEveryPathAndLeavesNoLockFile) {
    // Through, and failing part-way (the prompt file broken for the verbs that start the
    // module, the CSV files for the imports).
    for (bool broken : {false, true}) {
        if (broken) {
            bbs_.write_file("ZANTOK.MCV", "8 = 2000\n");
            testing::write_text(accounts_csv(), "not,a,header\n");
            testing::write_text(classes_csv(), "not,a,header\n");
        }
        for (const auto& writer : writers()) {
            if (writer[0] == "init")
                continue;  // init has tests of its own for a failure part-way
            SCOPED_TRACE(joined(writer) + (broken ? ", broken" : ""));
            const CommandResult result = run_zantok(writer);
            EXPECT_EQ(result.exit_code, broken ? 1 : 0) << result.err;
            EXPECT_FALSE(fs::exists(bbs_.path() / bbs_lock_file_name));
            EXPECT_TRUE(BbsLock::try_take(bbs_.path()).has_value());
        }
    }
    for (const auto& editor : editors()) {
        SCOPED_TRACE(joined(editor));
        run_zantok(editor);
        EXPECT_FALSE(fs::exists(bbs_.path() / bbs_lock_file_name));
        EXPECT_TRUE(BbsLock::try_take(bbs_.path()).has_value());
    }
    const CommandResult init = run_zantok({"init", dir(), "--force"});
    EXPECT_EQ(init.exit_code, 0) << init.err;
    EXPECT_FALSE(fs::exists(bbs_.path() / bbs_lock_file_name));
}

TEST(BbsLockInit, AnInitRefusedByTheLockLeavesTheDirectoryAsItWas) {
    testing::TempDir root;
    const fs::path target = root.path() / "bbs";
    fs::create_directory(target);
    LockHolder holder(target);
    const auto before = testing::directory_snapshot(target);
    const CommandResult result = run_zantok({"init", target.string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, refusal_while(holder, target));
    EXPECT_EQ(testing::changed_files(before, testing::directory_snapshot(target)),
              std::vector<std::string>{});
}

TEST(BbsLockInit, TheLockFileDoesNotMakeADirectoryABbs) {
    testing::TempDir root;
    // A lock file left by a killed writer.
    {
        LockHolder holder(root.path());
        holder.kill_hard();
    }
    ASSERT_TRUE(fs::exists(root.path() / bbs_lock_file_name));
    const CommandResult start = run_zantok({"start", "--dir", root.path().string()});
    EXPECT_EQ(start.exit_code, 1);
    EXPECT_THAT(start.err, HasSubstr("holds no account database accounts.dat"));
    const CommandResult init = run_zantok({"init", root.path().string()});
    EXPECT_EQ(init.exit_code, 0) << init.err;
    EXPECT_FALSE(fs::exists(root.path() / bbs_lock_file_name));
}

// The runtime's class, as a long-running host takes it around a night.
TEST(BbsLockClass, OneHolderAtATimeEvenWithinOneProcess) {
    testing::TempDir dir;
    std::optional<BbsLock> first(std::in_place, dir.path());
    EXPECT_TRUE(first->held());
    EXPECT_EQ(testing::read_text(dir.path() / bbs_lock_file_name).substr(0, 4), "pid ");

    try {
        BbsLock second(dir.path());
        ADD_FAILURE() << "a second lock was taken while the first was held";
    } catch (const BbsBusy& busy) {
        ASSERT_TRUE(busy.holder().has_value());
        EXPECT_EQ(busy.holder()->pid, getpid());
        EXPECT_THAT(busy.what(), HasSubstr("another zantok (pid " + std::to_string(getpid()) +
                                           ") is working on " + dir.path().string() + " since "));
    }
    EXPECT_FALSE(BbsLock::try_take(dir.path()).has_value());

    // Moved, it is still the one lock; the moved-from object lets nothing go.
    BbsLock moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(BbsLock::try_take(dir.path()).has_value());

    moved.release();
    EXPECT_FALSE(moved.held());
    EXPECT_FALSE(fs::exists(dir.path() / bbs_lock_file_name));
    std::optional<BbsLock> again = BbsLock::try_take(dir.path());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->held());
}

TEST(BbsLockClass, ADirectoryThatIsNotThereIsSaidAsSuchNotAsBusy) {
    testing::TempDir dir;
    const fs::path missing = dir.path() / "missing";
    try {
        BbsLock lock(missing);
        ADD_FAILURE() << "a lock was taken in a directory that is not there";
    } catch (const BbsBusy&) {
        ADD_FAILURE() << "a missing directory was reported busy";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr((missing / bbs_lock_file_name).string() +
                                            " cannot be opened: No such file or directory"));
    }
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace zantok
