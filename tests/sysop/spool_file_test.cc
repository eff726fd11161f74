// The private file a night's long lists are spooled to: what is written comes back whole and in
// order however the records fall across its pieces, the file has no name anyone could find, and a
// write the system refuses says what, where and why.
#include "sysop/spool_file.h"
#include "tests/support/temporary_directory_is.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"

namespace zantok::testing {
namespace {

namespace fs = std::filesystem;
using Record = std::pair<std::string, std::string>;

std::string bytes(size_t count, char seed) {
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(seed + i * 7);
    return text;
}

std::vector<Record> read_back(SpoolFile& spool) {
    std::vector<Record> records;
    spool.for_each_record([&](std::string_view first, std::string_view second) {
        records.emplace_back(first, second);
    });
    return records;
}

// Pieces are read 64 KiB at a time: records end just before, on and just after a piece's end,
// one is longer than a piece, some are empty, and the bytes include NUL and 0xFF.
TEST(SpoolFile, RecordsComeBackWholeAndInOrderAcrossItsPieces) {
    constexpr size_t piece = 64 * 1024;
    const std::vector<std::pair<size_t, size_t>> sizes = {
        {0, 0},         {1, 0},         {0, 1},         {11, 0},    {piece - 8 - 20, 0},
        {piece - 8, 0}, {piece - 7, 3}, {3 * piece, 5}, {7, piece}, {29, 0},
    };
    std::vector<Record> written;
    for (size_t i = 0; i < sizes.size(); ++i)
        written.emplace_back(bytes(sizes[i].first, static_cast<char>(i)),
                             bytes(sizes[i].second, static_cast<char>(0x80 + i)));
    // And many small ones, as a night's names are, over several pieces.
    for (int i = 0; i < 20000; ++i)
        written.emplace_back(std::string("USER").append(std::to_string(i)),
                             std::string(i % 3, '\xff'));

    SpoolFile spool("the test's records");
    uint64_t size = 0;
    for (const auto& [first, second] : written) {
        spool.write_record(first, second);
        size += 8 + first.size() + second.size();
    }
    EXPECT_EQ(spool.size(), size);
    EXPECT_EQ(read_back(spool), written);
    // Read again, and again after more was written.
    EXPECT_EQ(read_back(spool), written);
    spool.write_record("LAST", "");
    written.emplace_back("LAST", "");
    EXPECT_EQ(read_back(spool), written);
    // An empty record at the very end is only its lengths.
    spool.write_record("", "");
    written.emplace_back("", "");
    EXPECT_EQ(read_back(spool), written);
}

TEST(SpoolFile, BytesComeBackAsWrittenWhateverTheirPieces) {
    SpoolFile spool("the test's bytes");
    std::string written;
    for (size_t count : {0, 1, 100, 65535, 1, 65536, 200000, 3}) {
        const std::string piece = bytes(count, static_cast<char>(count));
        spool.write(piece);
        written += piece;
    }
    std::string read;
    spool.read_all([&](std::string_view piece) { read.append(piece); });
    EXPECT_EQ(read, written);
}

TEST(SpoolFile, HasNoNameInTheTemporaryDirectory) {
    TempDir directory;
    TemporaryDirectoryIs temporary(directory.path());
    SpoolFile spool("the test's records");
    EXPECT_EQ(spool.directory(), directory.path());
    for (int i = 0; i < 10000; ++i)
        spool.write_record(std::string("USER").append(std::to_string(i)));
    spool.flush();
    EXPECT_TRUE(fs::is_empty(directory.path()));
    EXPECT_EQ(read_back(spool).size(), 10000u);
}

// A write the system refuses, for real: the file grows past the size the process may write
// (RLIMIT_FSIZE; the signal that would end the process ignored, so the write fails with EFBIG). In
// a child, so that the limit binds nothing else.
TEST(SpoolFile, AWriteThatFailsSaysWhatWhereAndWhy) {
    TempDir directory;
    TemporaryDirectoryIs temporary(directory.path());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100 * 1024, 100 * 1024};
        std::string said = "no failure";
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            said = "setrlimit failed";
        } else {
            try {
                SpoolFile spool("the night's held-back users");
                for (int i = 0; i < 20000; ++i)
                    spool.write_record(std::string("USER").append(std::to_string(i)));
                spool.flush();
            } catch (const HostError& error) {
                said = error.what();
            }
        }
        const ssize_t ignored = write(report[1], said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(said, "the private file for the night's held-back users in " +
                        directory.path().string() + " cannot be written (File too large)");
}

}  // namespace
}  // namespace zantok::testing
