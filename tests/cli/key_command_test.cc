// zantok accounts key: a user's SSH public keys added, listed and removed, and every key file or
// fingerprint the command refuses, each leaving the board as it was to the byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/bbs_lock.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/bbs_records.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

// Gives the file's bytes unchanged, line ends included; a file that cannot be opened gives an
// empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A BBS holding ALICE and BOB, and beside it (outside the board) two key pairs made by
// ssh-keygen, ALICE's "laptop" and "phone".
class KeyCommandTest : public ::testing::Test {
  protected:
    // Runs anew for each test, so no test sees keys another one stored. The Runtime is local and
    // is gone before the test body runs its first command.
    KeyCommandTest() {
        fs::create_directories(bbs());
        RuntimeOptions options;
        options.directory = bbs();
        Runtime runtime(options);
        put_class(runtime, {.name = "GOLD", .class_days = 30});
        put_account(runtime, {.user_id = "ALICE", .real_name = "Alice", .class_name = "GOLD"});
        put_account(runtime, {.user_id = "BOB", .real_name = "Bob", .class_name = "GOLD"});
    }
    // The key pairs are made once and shared by all the tests here, which only read them. An empty
    // passphrase (-N '') keeps ssh-keygen from stopping to ask for one. The comment given with -C,
    // "laptop key" or "phone key", is what the listings show later; its space also checks that a
    // comment of several words is kept whole.
    static void SetUpTestSuite() {
        keys_ = new TempDir;
        for (const char* name : {"laptop", "phone"}) {
            const std::string command = "ssh-keygen -q -t ed25519 -N '' -C '" + std::string(name) +
                                        " key' -f " + (keys_->path() / name).string();
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }

    fs::path bbs() const { return home_.path() / "bbs"; }
    // The path of the private key; callers add ".pub" for the public one.
    static fs::path key(const std::string& name) { return keys_->path() / name; }
    // What ssh-keygen -l says of a key: its SHA256 fingerprint.
    static std::string fingerprint(const std::string& name) {
        // Written beside the keys, not on the board, so that asking for a fingerprint between two
        // snapshots changes neither.
        const fs::path out = keys_->path() / (name + ".fingerprint");
        const std::string command =
            "ssh-keygen -l -E sha256 -f " + key(name).string() + ".pub > " + out.string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::istringstream words(file_text(out));
        std::string bits, print;
        words >> bits >> print;
        return print;
    }
    // Puts the file beside the board, where the board's snapshots do not see it. The stream is a
    // temporary, closed at the end of its statement, so the text is on disk before a command reads
    // it.
    fs::path write_key_file(const std::string& name, const std::string& text) const {
        const fs::path path = home_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Puts the caller's options after the fixed ones: {"--list"} for ALICE runs "accounts key
    // ALICE --dir BBS --list".
    CommandResult key_command(const std::string& user, Args more) const {
        Args args{"accounts", "key", user, "--dir", bbs().string()};
        args.insert(args.end(), more.begin(), more.end());
        return run_zantok(args);
    }
    // The whole of standard output, so a user without keys gives "". The exit code is checked too,
    // since a failed listing could be just as empty.
    std::string listed(const std::string& user) const {
        const CommandResult result = key_command(user, {"--list"});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        return result.out;
    }

    TempDir home_;
    // Static because each test has a fixture object of its own while the keys outlive them all; it
    // is null outside the span from SetUpTestSuite to TearDownTestSuite.
    static inline TempDir* keys_ = nullptr;
};

TEST_F(KeyCommandTest, AddsListsAndRemovesAUsersKeys) {
    const std::string laptop = fingerprint("laptop");
    const std::string phone = fingerprint("phone");
    // The fingerprint goes into the expected texts below, so it has to be a real one before they
    // mean anything.
    ASSERT_THAT(laptop, StartsWith("SHA256:"));

    // The user-id as the account database spells it, whatever case it was typed in.
    CommandResult added = key_command("alice", {"--add", key("laptop").string() + ".pub"});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out, "Added the ssh-ed25519 key " + laptop + " for ALICE\n");
    added = key_command("ALICE", {"--add", key("phone").string() + ".pub"});
    ASSERT_EQ(added.exit_code, 0) << added.err;

    // In the order they were added; another user's list is his own.
    EXPECT_EQ(listed("ALICE"),
              laptop + " ssh-ed25519 laptop key\n" + phone + " ssh-ed25519 phone key\n");
    EXPECT_EQ(listed("BOB"), "");
    // Compared whole, so the order of the fields, the indentation and the last newline are all
    // held fixed.
    const CommandResult json = key_command("ALICE", {"--list", "--json"});
    EXPECT_EQ(json.out, "[\n  {\n    \"comment\": \"laptop key\",\n    \"fingerprint\": \"" +
                            laptop +
                            "\",\n    \"type\": \"ssh-ed25519\"\n  },\n  {\n    \"comment\": "
                            "\"phone key\",\n    \"fingerprint\": \"" +
                            phone + "\",\n    \"type\": \"ssh-ed25519\"\n  }\n]\n");

    // Kept for its owner's eyes only.
    struct stat status {};
    ASSERT_EQ(::stat((bbs() / "keys.dat").c_str(), &status), 0);
    // Exactly 0600, with no setuid, setgid or sticky bit; the mask removes only the file type.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The same key again changes nothing, and says so.
    const auto before = directory_snapshot(bbs());
    const CommandResult again = key_command("ALICE", {"--add", key("laptop").string() + ".pub"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out,
              "ALICE holds the ssh-ed25519 key " + laptop + " already; nothing was changed\n");
    EXPECT_EQ(directory_snapshot(bbs()), before);

    const CommandResult removed = key_command("ALICE", {"--remove", laptop});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed the key " + laptop + " of ALICE\n");
    // Only the key named by its fingerprint goes; the one added after it stays.
    EXPECT_EQ(listed("ALICE"), phone + " ssh-ed25519 phone key\n");
}

TEST_F(KeyCommandTest, RefusesWhatIsNoKeyOfAnAccountAndLeavesTheBoardAsItWas) {
    // One key stored already, so that keys.dat is there to be left alone.
    ASSERT_EQ(key_command("ALICE", {"--add", key("laptop").string() + ".pub"}).exit_code, 0);
    const std::string laptop_line = file_text(key("laptop").string() + ".pub");
    const std::string phone_line = file_text(key("phone").string() + ".pub");
    // "ssh-ed25519 " is 12 characters long, so the base64 starts at index 12 and runs up to the
    // space before the comment.
    const std::string blob = laptop_line.substr(12, laptop_line.find(' ', 12) - 12);
    struct Case {
        std::string name;
        std::string user;
        Args args;
        std::string error;  // what standard error holds
    };
    const fs::path home = home_.path();
    const Case cases[] = {
        {"not a key",
         "ALICE",
         {"--add", write_key_file("notes.txt", "buy milk\n").string()},
         (home / "notes.txt").string() +
             " line 1: not an OpenSSH public key line (TYPE BASE64 [COMMENT])"},
        {"a private key given by mistake",
         "ALICE",
         {"--add", key("phone").string()},
         key("phone").string() +
             " line 1: this is a private key; give the public key, the .pub file beside it"},
        {"two keys in one file",
         "ALICE",
         {"--add", write_key_file("two.pub", phone_line + "\n" + laptop_line).string()},
         (home / "two.pub").string() + " line 3: a second line"},
        {"options before the key",
         "ALICE",
         {"--add", write_key_file("options.pub", "no-pty " + phone_line).string()},
         (home / "options.pub").string() + " line 1: options before the key (\"no-pty\")"},
        {"a blob that is no key",
         "ALICE",
         {"--add", write_key_file("broken.pub", "ssh-ed25519 AAAAC3Nza broken\n").string()},
         (home / "broken.pub").string() +
             " line 1: the key is not the base64 of a ssh-ed25519 key"},
        {"a blob of another type",
         "ALICE",
         {"--add", write_key_file("mistyped.pub", "ssh-rsa " + blob + " x\n").string()},
         (home / "mistyped.pub").string() + " line 1: the key is not"},
        {"an empty file",
         "ALICE",
         {"--add", write_key_file("empty.pub", "\n\n").string()},
         (home / "empty.pub").string() + " holds no key line"},
        {"no such file",
         "ALICE",
         {"--add", (home / "missing.pub").string()},
         "cannot read the key file " + (home / "missing.pub").string() +
             ": No such file or directory"},
        {"an unknown user",
         "CAROL",
         {"--add", key("phone").string() + ".pub"},
         "no user CAROL in " + bbs().string() + "; an SSH key is kept only for an account"},
        {"an unknown user's list", "CAROL", {"--list"}, "no user CAROL in "},
        {"an unknown fingerprint",
         "ALICE",
         {"--remove", fingerprint("phone")},
         "ALICE holds no key " + fingerprint("phone")},
        {"another user's key",
         "BOB",
         {"--remove", fingerprint("laptop")},
         "BOB holds no key " + fingerprint("laptop")},
    };
    // The cases share one board. As each has to leave it unchanged, their order does not matter.
    for (const Case& c : cases) {
        // Taken afresh for each case, so that a change is laid to the case that made it and does
        // not fail the ones after it.
        const auto before = directory_snapshot(bbs());
        const CommandResult result = key_command(c.user, c.args);
        EXPECT_EQ(result.exit_code, 1) << c.name << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.name;
        // A part is enough, as some cases give only the start of the message.
        EXPECT_THAT(result.err, HasSubstr(c.error)) << c.name;
        EXPECT_EQ(directory_snapshot(bbs()), before) << c.name;
    }
}

TEST_F(KeyCommandTest, WaitsForNoOtherWriterAndRefusesWhileTheBoardIsHeld) {
    // Taken before the lock and compared after its release, so neither the lock nor the refused
    // command may leave a trace on the board.
    const auto before = directory_snapshot(bbs());
    // Held by the test's own process, which is why the refusal has to name the pid that getpid()
    // gives here.
    BbsLock held(bbs());
    const CommandResult result = key_command("ALICE", {"--add", key("laptop").string() + ".pub"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, StartsWith("zantok: another zantok (pid " + std::to_string(::getpid()) +
                                       ") is working on "));
    // Let go first, so that the snapshot and the listing below meet a board nobody holds.
    held.release();
    EXPECT_EQ(directory_snapshot(bbs()), before);
    EXPECT_EQ(listed("ALICE"), "");
}

TEST_F(KeyCommandTest, ADeletedAccountTakesItsKeysWithIt) {
    ASSERT_EQ(key_command("ALICE", {"--add", key("laptop").string() + ".pub"}).exit_code, 0);
    // BOB's key is there to show that the deletion takes ALICE's keys alone.
    ASSERT_EQ(key_command("BOB", {"--add", key("phone").string() + ".pub"}).exit_code, 0);
    const CommandResult deleted =
        run_zantok({"accounts", "delete", "ALICE", "--dir", bbs().string()});
    ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
    EXPECT_THAT(deleted.out, HasSubstr(", and its SSH key"));
    // A new ALICE starts without the old one's key; BOB keeps his.
    RuntimeOptions options;
    options.directory = bbs();
    {
        // In a block of its own, so that the Runtime is gone before the listings run.
        Runtime runtime(options);
        put_account(runtime, {.user_id = "ALICE", .real_name = "Alice II", .class_name = "GOLD"});
    }
    // Keys left behind under the user-id would turn up here, in the hands of the new ALICE.
    EXPECT_EQ(listed("ALICE"), "");
    EXPECT_EQ(listed("BOB"), fingerprint("phone") + " ssh-ed25519 phone key\n");
}

TEST_F(KeyCommandTest, AskedForNothingItSaysWhatItTakes) {
    const CommandResult result = key_command("ALICE", {});
    // A command line that asks for nothing exits 2, unlike the refusals above, which exit 1.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_THAT(result.err, HasSubstr("give one of --add FILE, --remove FINGERPRINT or --list"));
}

}  // namespace
}  // namespace zantok::testing
