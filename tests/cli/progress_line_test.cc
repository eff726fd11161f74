// The progress line's words: the count of the total, the rate and the time left, and what is
// left out when there is nothing to say it from.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zantok::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProgressText, SaysHowManyOfHowManyHowFastAndHowLongYet) {
    struct Case {
        int64_t read;
        int64_t total;
        std::chrono::nanoseconds elapsed;
        const char* text;
    };
    const Case cases[] = {
        {250000, 1000000, seconds(2),
         "zantok: 250,000 of 1,000,000 accounts read, 125,000 a second, 6 s left"},
        {256, 600, milliseconds(10), "zantok: 256 of 600 accounts read, 25,600 a second, 0 s left"},
        {1000, 1000, seconds(1), "zantok: 1,000 of 1,000 accounts read, 1,000 a second, 0 s left"},
        {1, 3601, seconds(1), "zantok: 1 of 3,601 accounts read, 1 a second, 1 h 0 min left"},
        {10, 1000, seconds(1), "zantok: 10 of 1,000 accounts read, 10 a second, 1 min 39 s left"},
        // An account added while the night ran: past the total, nothing is left to wait for.
        {1001, 1000, seconds(1), "zantok: 1,001 accounts read, 1,001 a second"},
        {5, 10, seconds(0), "zantok: 5 of 10 accounts read"},
        {0, 10, seconds(1), "zantok: 0 of 10 accounts read"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_text(c.read, c.total, c.elapsed), c.text) << c.read << " of " << c.total;
}

TEST(ProgressLine, ShowsNothingWhereThereIsNoTerminal) {
    ProgressLine line(-1, 10);
    EXPECT_FALSE(line.shown());
    NightOptions options;
    line.attach(options);
    EXPECT_FALSE(static_cast<bool>(options.progress));
}

}  // namespace
}  // namespace zantok::cli
