// The host's credentials file: passwords kept as Argon2id hashes, private to the file's owner.
#include "runtime/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"
#include "tests/support/held_lock.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::HeldLock;
using ::testing::StartsWith;
using testing::TempDir;

// Every row of passwords.dat as "user_id hash", read past the class.
std::vector<std::string> stored_rows(const fs::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT user_id, hash FROM passwords ORDER BY user_id", -1,
                               &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                rows.push_back(
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + " " +
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

mode_t permissions(const fs::path& file) {
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// The umask for one test, put back after it.
class Umask {
  public:
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }

  private:
    mode_t previous_;
};

TEST(Credentials, VerifiesOnlyTheUsersOwnPasswordWhateverTheUserIdsCase) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    credentials.set_password("ALICE", "correct horse");
    credentials.set_password("bob", "battery staple");

    struct Case {
        std::string user_id;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"ALICE", "correct horse", true},
        {"alice", "correct horse", true},  // user-ids fold case as the keyed files' keys do
        {"Alice", "correct horse", true},
        {"BOB", "battery staple", true},
        {"ALICE", "Correct horse", false},  // passwords do not
        {"ALICE", "correct hors", false},
        {"ALICE", "correct horse ", false},
        {"ALICE", "", false},
        {"ALICE", "battery staple", false},  // another user's password
        {"BOB", "correct horse", false},
        {"CAROL", "correct horse", false},  // no password
        {"", "correct horse", false},
        {"ALICE ", "correct horse", false},  // a user-id is compared whole
    };
    for (const auto& c : cases)
        EXPECT_EQ(credentials.verify(c.user_id, c.password), c.accepted)
            << "\"" << c.user_id << "\" with \"" << c.password << "\"";
    EXPECT_TRUE(credentials.has_password("alice"));
    EXPECT_TRUE(credentials.has_password("BOB"));
    EXPECT_FALSE(credentials.has_password("CAROL"));
}

// A check tells a wrong password from none at all; user-ids of UTF-8 fold only their ASCII
// letters, as the keyed files' keys do.
TEST(Credentials, ACheckTellsAWrongPasswordFromNoneStored) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    credentials.set_password("ALICE", "correct horse");
    credentials.set_password("ZO\xc3\x8b", "zo\xc3\xab's secret");
    credentials.set_password("NOLONGER", "anything");
    credentials.clear_password("NOLONGER");

    struct Case {
        std::string user_id;
        std::string password;
        PasswordCheck found;
    };
    const Case cases[] = {
        {"ALICE", "correct horse", PasswordCheck::matches},
        {"ALICE", "correct horsE", PasswordCheck::wrong_password},
        {"ALICE", "", PasswordCheck::wrong_password},
        {"CAROL", "correct horse", PasswordCheck::no_password},
        {"CAROL", "", PasswordCheck::no_password},
        {"NOLONGER", "anything", PasswordCheck::no_password},
        {"ZO\xc3\x8b", "zo\xc3\xab's secret", PasswordCheck::matches},
        {"zo\xc3\x8b", "zo\xc3\xab's secret", PasswordCheck::matches},
        {"ZO\xc3\x8b", "ZO\xc3\x8b's secret", PasswordCheck::wrong_password},
        {"ZO\xc3\xab", "zo\xc3\xab's secret", PasswordCheck::no_password},  // Ë is not ë
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.user_id + "\" with \"" + c.password + "\"");
        EXPECT_EQ(credentials.check(c.user_id, c.password), c.found);
        EXPECT_EQ(credentials.verify(c.user_id, c.password), c.found == PasswordCheck::matches);
    }
}

TEST(Credentials, ANewPasswordReplacesTheOldAndAClearedOneLetsNobodyIn) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    credentials.set_password("ALICE", "first one");
    credentials.set_password("alice", "second one");
    EXPECT_FALSE(credentials.verify("ALICE", "first one"));
    EXPECT_TRUE(credentials.verify("ALICE", "second one"));
    EXPECT_EQ(stored_rows(credentials.path()).size(), 1u);

    credentials.set_password("BOB", "bob's");
    EXPECT_TRUE(credentials.clear_password("Alice"));
    EXPECT_FALSE(credentials.has_password("ALICE"));
    EXPECT_FALSE(credentials.verify("ALICE", "second one"));
    EXPECT_FALSE(credentials.clear_password("ALICE"));
    EXPECT_TRUE(credentials.verify("BOB", "bob's"));
}

// A BBS that never had a password has none, and asking does not lay out the file.
TEST(Credentials, ABbsWithoutTheFileHasNoPasswordsAndReadingMakesNoFile) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    EXPECT_FALSE(credentials.has_password("ALICE"));
    EXPECT_FALSE(credentials.verify("ALICE", "anything"));
    EXPECT_FALSE(credentials.clear_password("ALICE"));
    EXPECT_FALSE(fs::exists(bbs.path() / Credentials::file_name));
}

// The server keeps its credentials open for as long as it runs; passwords that the sysop sets
// meanwhile, through another connection, count at the next logon. Also when the file came into
// being only after the server first looked for it.
TEST(Credentials, PasswordsSetThroughAnotherConnectionCountAtOnce) {
    TempDir bbs;
    Credentials server(bbs.path());
    EXPECT_FALSE(server.verify("ALICE", "new one"));
    {
        Credentials sysop(bbs.path());
        sysop.set_password("ALICE", "new one");
    }
    EXPECT_TRUE(server.verify("ALICE", "new one"));
    {
        Credentials sysop(bbs.path());
        sysop.set_password("ALICE", "newer one");
    }
    EXPECT_FALSE(server.verify("ALICE", "new one"));
    EXPECT_TRUE(server.verify("ALICE", "newer one"));
    {
        Credentials sysop(bbs.path());
        sysop.clear_password("ALICE");
    }
    EXPECT_FALSE(server.verify("ALICE", "newer one"));
}

// What the file holds is libsodium's Argon2id string with the interactive limits, never the
// password itself.
TEST(Credentials, TheFileHoldsAnArgon2idHashAndNotThePassword) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    credentials.set_password("ALICE", "plain-text-secret");
    credentials.set_password("BOB", "plain-text-secret");
    const std::vector<std::string> rows = stored_rows(credentials.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_THAT(rows[0], StartsWith("ALICE $argon2id$v=19$m=65536,t=2,p=1$"));
    EXPECT_THAT(rows[1], StartsWith("BOB $argon2id$v=19$m=65536,t=2,p=1$"));
    // Salted: the same password is two different hashes.
    EXPECT_NE(rows[0].substr(6), rows[1].substr(4));
    EXPECT_THAT(testing::read_text(credentials.path()),
                ::testing::Not(HasSubstr("plain-text-secret")));
}

// An old hash does not linger in the file's free pages once it is replaced or removed.
TEST(Credentials, AReplacedOrClearedHashLeavesNoTraceInTheFile) {
    TempDir bbs;
    Credentials credentials(bbs.path());
    credentials.set_password("ALICE", "first one");
    const std::string first_hash = stored_rows(credentials.path()).at(0).substr(6);
    credentials.set_password("ALICE", "second one");
    const std::string second_hash = stored_rows(credentials.path()).at(0).substr(6);
    credentials.clear_password("ALICE");
    const std::string bytes = testing::read_text(credentials.path());
    EXPECT_THAT(bytes, ::testing::Not(HasSubstr(first_hash)));
    EXPECT_THAT(bytes, ::testing::Not(HasSubstr(second_hash)));
}

// Private to its owner from its first byte whatever the umask; a file someone loosened is made
// private again before it is used.
TEST(Credentials, TheFileIsReadableByItsOwnerOnly) {
    for (mode_t mask : {mode_t{0}, mode_t{022}}) {
        TempDir bbs;
        Umask umask(mask);
        Credentials credentials(bbs.path());
        credentials.set_password("ALICE", "secret");
        EXPECT_EQ(permissions(credentials.path()), 0600u) << "umask " << mask;
    }
    TempDir bbs;
    {
        Credentials credentials(bbs.path());
        credentials.set_password("ALICE", "secret");
    }
    fs::permissions(bbs.path() / Credentials::file_name, fs::perms(0644));
    Credentials credentials(bbs.path());
    EXPECT_TRUE(credentials.verify("ALICE", "secret"));
    EXPECT_EQ(permissions(credentials.path()), 0600u);
}

std::string times(size_t count, const std::string& character) {
    std::string repeated;
    for (size_t i = 0; i < count; ++i) repeated += character;
    return repeated;
}

// A password is what a caller can type at the logon prompt: one to 79 characters of UTF-8, none
// of them a control character.
TEST(Credentials, RefusesPasswordsACallerCannotType) {
    const std::string not_utf8 =
        "a password cannot hold bytes that are not UTF-8, which a caller cannot type at the logon "
        "prompt";
    struct Case {
        std::string password;
        std::string problem;  // empty: accepted
    };
    const Case cases[] = {
        {"", "a password cannot be empty"},
        {"x", ""},
        {std::string(79, 'x'), ""},
        {std::string(80, 'x'),
         "a password holds at most 79 characters, the longest line a caller can type; this one "
         "has 80"},
        {" spaced out ", ""},
        {"caf\xc3\xa9", ""},
        {"tab\there",
         "a password cannot hold control characters, which a caller cannot type at "
         "the logon prompt"},
        {"del\x7f",
         "a password cannot hold control characters, which a caller cannot type at "
         "the logon prompt"},
        {"esc\x1b[2J",
         "a password cannot hold control characters, which a caller cannot type "
         "at the logon prompt"},
        {std::string("nul\0", 4),
         "a password cannot hold control characters, which a caller "
         "cannot type at the logon prompt"},
        {"\x1f",
         "a password cannot hold control characters, which a caller cannot type at the "
         "logon prompt"},
        {" ", ""},
        // Characters are counted, not bytes, as the logon prompt counts them.
        {times(79, "\xc3\xa9"), ""},
        {times(79, "\xf0\x9f\x98\x80"), ""},
        {times(80, "\xc3\xa9"),
         "a password holds at most 79 characters, the longest line a caller can type; this one "
         "has 80"},
        // What the prompt drops cannot be typed there.
        {"caf\xc3", not_utf8},
        {"caf\xe9", not_utf8},  // Latin-1
        {"\x80", not_utf8},
        {"over\xc0\x80long", not_utf8},
        {"sur\xed\xa0\x80rogate", not_utf8},
        {"past\xf4\x90\x80\x80", not_utf8},
        {"\xff", not_utf8},
        {"nel\xc2\x85",
         "a password cannot hold control characters, which a caller cannot type at the "
         "logon prompt"},
        {"nbsp\xc2\xa0", ""},
    };
    TempDir bbs;
    Credentials credentials(bbs.path());
    for (const auto& c : cases) {
        EXPECT_EQ(Credentials::password_problem(c.password).value_or(""), c.problem)
            << "\"" << c.password << "\"";
        if (c.problem.empty()) {
            credentials.set_password("ALICE", c.password);
            EXPECT_TRUE(credentials.verify("ALICE", c.password)) << "\"" << c.password << "\"";
        } else {
            EXPECT_THROW(credentials.set_password("BOB", c.password), HostError)
                << "\"" << c.password << "\"";
            EXPECT_FALSE(credentials.has_password("BOB"));
        }
    }
}

// Only the host's own file is used: a link to somewhere else, an SQLite database of something
// else, or a file that is no database is refused, naming it, and nothing is written to it.
TEST(Credentials, RefusesAFileThatIsNotItsOwn) {
    TempDir bbs;
    const fs::path file = bbs.path() / Credentials::file_name;
    const fs::path elsewhere = bbs.path() / "elsewhere";
    struct Case {
        std::string name;
        void (*lay_out)(const fs::path& file, const fs::path& elsewhere);
        std::string said;
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const fs::path& file, const fs::path& elsewhere) {
             testing::write_text(elsewhere, "");
             fs::create_symlink(elsewhere, file);
         },
         " is a symbolic link"},
        {"another database",
         [](const fs::path& file, const fs::path&) {
             sqlite3* db = nullptr;
             sqlite3_open(file.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE passwords(user_id, hash)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         " is an SQLite database but not the host's credentials file"},
        {"a text file",
         [](const fs::path& file, const fs::path&) {
             testing::write_text(file, std::string(4096, 'x'));
         },
         " is not the host's credentials file"},
        {"a directory", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
         " is not a regular file"},
    };
    for (const auto& c : cases) {
        fs::remove_all(file);
        fs::remove_all(elsewhere);
        c.lay_out(file, elsewhere);
        const auto before = testing::directory_snapshot(bbs.path());
        Credentials credentials(bbs.path());
        try {
            credentials.set_password("ALICE", "secret");
            ADD_FAILURE() << c.name << ": set_password went through";
        } catch (const HostError& error) {
            EXPECT_THAT(error.what(), HasSubstr(file.string() + c.said)) << c.name;
        }
        EXPECT_THROW(credentials.verify("ALICE", "secret"), HostError) << c.name;
        EXPECT_EQ(testing::directory_snapshot(bbs.path()), before) << c.name;
    }
}

// While another process writes the file, logons still verify; a change waits for it as long as
// the busy timeout and is then refused, saying so, and the old password stays.
TEST(Credentials, AFileLockedByAnotherProcessDelaysChangesButNotLogons) {
    TempDir bbs;
    {
        Credentials credentials(bbs.path());
        credentials.set_password("ALICE", "old one");
    }
    HeldLock lock(bbs.path() / Credentials::file_name, HeldLock::Kind::write);
    Credentials credentials(bbs.path(), std::chrono::milliseconds(100));
    EXPECT_TRUE(credentials.verify("ALICE", "old one"));
    try {
        credentials.set_password("ALICE", "new one");
        ADD_FAILURE() << "set_password went through a held lock";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     "cannot store the password of ALICE: passwords.dat is locked by another "
                     "process; waited 100 ms");
    }
    try {
        credentials.clear_password("ALICE");
        ADD_FAILURE() << "clear_password went through a held lock";
    } catch (const HostError& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot remove the password of ALICE: passwords.dat "
                                            "is locked by another process"));
    }
    lock.release();
    EXPECT_TRUE(credentials.verify("ALICE", "old one"));
    EXPECT_FALSE(credentials.verify("ALICE", "new one"));
}

}  // namespace
}  // namespace zantok
