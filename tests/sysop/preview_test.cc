// The preview's scratch copy of a BBS: what it takes along, and what it leaves behind.
#include "sysop/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::set<std::string> names_in(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// The copy of a whole BBS carries no password hash into $TMPDIR, and the journal of a password
// change cut short does not refuse a preview, while a keyed file's journal still does.
TEST(PreviewCopy, LeavesTheCredentialsFileBehind) {
    struct Case {
        std::string name;
        std::set<std::string> files;
        std::set<std::string> copied;  // with refused false
        bool refused = false;
    };
    const std::set<std::string> board = {"accounts.dat", "ZANTOK.MCV", "passwords.dat"};
    const Case cases[] = {
        {"a board with passwords", board, {"accounts.dat", "ZANTOK.MCV"}},
        {"a password change cut short",
         {"accounts.dat", "ZANTOK.MCV", "passwords.dat", "passwords.dat-journal"},
         {"accounts.dat", "ZANTOK.MCV"}},
        {"a night cut short",
         {"accounts.dat", "accounts.dat-journal", "ZANTOK.MCV", "passwords.dat"},
         {},
         true},
        // Only the host's own file of that name: a letter file that merely resembles it goes.
        {"a look-alike", {"accounts.dat", "PASSWORDS.LOW"}, {"accounts.dat", "PASSWORDS.LOW"}},
    };
    for (const auto& c : cases) {
        TempDir from, to;
        for (const auto& file : c.files)
            testing::write_text(from.path() / file, "bytes of " + file);
        if (c.refused) {
            EXPECT_THROW(copy_bbs_files(from.path(), to.path()), HostError) << c.name;
            continue;
        }
        copy_bbs_files(from.path(), to.path());
        EXPECT_EQ(names_in(to.path()), c.copied) << c.name;
        EXPECT_EQ(names_in(from.path()), c.files) << c.name;
    }
}

}  // namespace
}  // namespace zantok
