// The io_uring notice of a readable descriptor: marked by whatever makes the descriptor
// readable, cleared by a read to the end and a rearm, blind in a forked child, and no cause of a
// shortened sleep.
#include "runtime/readable_notice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "tests/support/forked_check.h"
#include "tests/support/kernel_offers.h"

namespace zantok {
namespace {

using testing::in_child;

class ReadableNoticeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0);
        // A kernel without io_uring has no notice to test; the watch then reads every time.
        if (!testing::kernel_offers_io_uring())
            GTEST_SKIP() << "this kernel offers no io_uring";
        notice_ = ReadableNotice::start(pipe_[0]);
        ASSERT_NE(notice_, nullptr);
    }
    void TearDown() override {
        notice_.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    void put(const char* byte = "x") { ASSERT_EQ(::write(pipe_[1], byte, 1), 1); }
    void read_empty() {
        char buffer[64];
        while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
        }
    }

    int pipe_[2] = {-1, -1};
    std::unique_ptr<ReadableNotice> notice_;
};

TEST_F(ReadableNoticeTest, AWriteByAnyoneMarksItAndAReadToTheEndWithARearmClearsIt) {
    EXPECT_FALSE(notice_->may_be_readable()) << "armed on an empty pipe";
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"this thread", [&] { put(); }},
        {"another process",
         [&] { EXPECT_EQ(in_child([&] { return ::write(pipe_[1], "x", 1) == 1; }), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        EXPECT_TRUE(notice_->may_be_readable());
        read_empty();
        ASSERT_TRUE(notice_->rearm());
        EXPECT_FALSE(notice_->may_be_readable());
    }
    // Rearmed while bytes wait unread: marked at once.
    put();
    ASSERT_TRUE(notice_->rearm());
    EXPECT_TRUE(notice_->may_be_readable());
    read_empty();
    ASSERT_TRUE(notice_->rearm());
    EXPECT_FALSE(notice_->may_be_readable());
}

// The child shares the ring's memory with its parent: it reads every time and leaves the
// parent's ring as it was.
TEST_F(ReadableNoticeTest, AForkedChildReadsEveryTimeAndLeavesTheParentsNoticeWhole) {
    EXPECT_EQ(in_child([&] { return notice_->may_be_readable() && !notice_->rearm(); }), 0);
    EXPECT_FALSE(notice_->may_be_readable());
    put();
    EXPECT_TRUE(notice_->may_be_readable());
    read_empty();
    ASSERT_TRUE(notice_->rearm());
    EXPECT_FALSE(notice_->may_be_readable());
}

// The completion is run at the process's next entry to the kernel, with no signal: a sleep begun
// with the completion waiting, or under way when the mark comes, sleeps its whole time.
TEST_F(ReadableNoticeTest, AMarkCutsNoSleepShort) {
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    auto writer_in = [&](milliseconds delay) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::usleep(static_cast<useconds_t>(delay.count() * 1000));
            ::_exit(::write(pipe_[1], "x", 1) == 1 ? 0 : 1);
        }
        return child;
    };
    auto sleeps_whole = [](milliseconds length) {
        const auto began = steady_clock::now();
        struct timespec wanted {
            0, static_cast<long>(length.count()) * 1000 * 1000
        };
        EXPECT_EQ(::nanosleep(&wanted, nullptr), 0);
        EXPECT_GE(steady_clock::now() - began, length);
    };

    // Marked while this thread runs without entering the kernel (the clock is read in user
    // space): the completion waits for the sleep's entry.
    pid_t writer = writer_in(milliseconds(20));
    const auto given_up = steady_clock::now() + std::chrono::seconds(5);
    while (!notice_->may_be_readable() && steady_clock::now() < given_up) {
    }
    EXPECT_TRUE(notice_->may_be_readable());
    {
        SCOPED_TRACE("marked before the sleep");
        sleeps_whole(milliseconds(300));
    }
    ::waitpid(writer, nullptr, 0);
    read_empty();
    ASSERT_TRUE(notice_->rearm());

    writer = writer_in(milliseconds(50));
    {
        SCOPED_TRACE("marked while asleep");
        sleeps_whole(milliseconds(300));
    }
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(notice_->may_be_readable());
}

}  // namespace
}  // namespace zantok
