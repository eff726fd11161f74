// zantok init and the board's SSH host key: made private, told by the fingerprint ssh-keygen
// shows, kept when the board is laid out again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/bbs_fixture.h"
#include "tests/support/cli_runner.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so that two readings can be compared byte for byte. A file that
// cannot be opened gives an empty string, not a failure.
std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What ssh-keygen -l says of the key file: its SHA256 fingerprint.
std::string keygen_fingerprint(const fs::path& key, const fs::path& scratch) {
    const std::string command =
        "ssh-keygen -l -E sha256 -f " + key.string() + " > " + scratch.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::istringstream words(text_of(scratch));
    std::string bits, fingerprint;
    // ssh-keygen prints the key's length first and the fingerprint second, as in "256 SHA256:...
    // comment (ED25519)", so the second word is kept. If the command printed nothing, the result
    // is empty.
    words >> bits >> fingerprint;
    return fingerprint;
}

TEST(InitHostKey, IsMadePrivateAndToldByTheFingerprintSshKeygenShows) {
    TempDir root;
    const fs::path bbs = root.path() / "bbs";
    const fs::path key = bbs / "ssh_host_ed25519_key";
    const CommandResult made = run_zantok({"init", bbs.string(), "--empty"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    struct stat status {};
    ASSERT_EQ(::stat(key.c_str(), &status), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode has
    // to be exactly 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string fingerprint = keygen_fingerprint(key, root.path() / "print");
    // Stops here on an empty fingerprint, which would leave the checks on the printed line with
    // little to match.
    ASSERT_THAT(fingerprint, ::testing::StartsWith("SHA256:"));
    // The newlines at both ends pin the whole line: a first layout that added " (kept)" would fail
    // here.
    EXPECT_THAT(made.out, ::testing::HasSubstr("\n  SSH host key: ssh_host_ed25519_key, " +
                                               fingerprint + "\n"));

    // Laid out again, the board keeps the key its callers' clients know it by.
    const std::string kept = text_of(key);
    const CommandResult again = run_zantok({"init", bbs.string(), "--force"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(text_of(key), kept);
    EXPECT_THAT(again.out, ::testing::HasSubstr("\n  SSH host key: ssh_host_ed25519_key, " +
                                                fingerprint + " (kept)\n"));
}

TEST(InitHostKey, AKeyOthersCanReadIsRefusedAndNothingIsLaidOut) {
    TempDir root;
    const fs::path bbs = root.path() / "bbs";
    fs::create_directories(bbs);
    { std::ofstream(bbs / "ssh_host_ed25519_key") << "not a key\n"; }
    // Set outright, so that the mode does not hang on the umask the test runs under.
    fs::permissions(bbs / "ssh_host_ed25519_key", fs::perms(0644));
    // Taken once the key file and its mode are in place, so that any difference afterwards is the
    // command's doing.
    const auto before = directory_snapshot(bbs);
    const CommandResult refused = run_zantok({"init", bbs.string(), "--empty"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_THAT(refused.err, ::testing::HasSubstr((bbs / "ssh_host_ed25519_key").string() +
                                                  " can be read or written by others"));
    EXPECT_EQ(directory_snapshot(bbs), before);
}

}  // namespace
}  // namespace zantok::testing
