// The FormatRing: one block for good, texts one behind the other, the wrap past 2048 bytes.
#include "frame/format_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/module_reset.h"
#include "tests/support/bbs_fixture.h"

namespace zantok::testing {
namespace {

using Strings = std::vector<std::string>;

// The module as loaded, bound to a recording runtime but not started: the ring is unused.
class FormatRing : public ::testing::Test {
  protected:
    FormatRing() : harness_(directory_.path()) {
        reset_module_to_loaded();
        bind_module_host(&harness_.recorder());
    }

    // A text of length characters through "%s".
    const char* put(size_t length, char fill = 'a') {
        std::string text(length, fill);
        return ring_format("%s", text.c_str());
    }
    size_t offset(const char* text) const { return static_cast<size_t>(text - ring_storage); }
    void expect_invariant() const {
        EXPECT_EQ(ring_position, ring_storage + ring_used);
        EXPECT_GE(ring_used, 0);
        EXPECT_LE(ring_used, ring_capacity);
    }

    RecordingHost& recorder() { return harness_.recorder(); }

  private:
    TempDir directory_;
    ModuleHarness harness_;
};

TEST_F(FormatRing, ObtainsOneBlockOnFirstUseAndNoMore) {
    EXPECT_EQ(ring_storage, nullptr);
    const char* first = ring_format("%d Hours, %d Mins, %d Secs", 1, 2, 3);
    EXPECT_STREQ(first, "1 Hours, 2 Mins, 3 Secs");
    EXPECT_EQ(first, ring_storage);
    for (int i = 0; i < 5000; ++i) ring_format("DAY%d.LOW", i);
    EXPECT_EQ(recorder().calls(), Strings{"obtain_memory(4096)"});
}

// A wide character that the C locale has no byte for makes the formatting fail part way: the
// text is then empty, whatever was written before the failure, and takes one byte as "" does.
TEST_F(FormatRing, AFormatThatFailsGivesAnEmptyTextOfOneByte) {
    const char* before = ring_format("%d", 42);
    const wchar_t unwritable[] = {L'a', L'b', static_cast<wchar_t>(0x100), L'\0'};
    const char* failed = ring_format("ab%lsz", unwritable);
    EXPECT_EQ(failed, before + 3);
    EXPECT_STREQ(failed, "");
    EXPECT_EQ(ring_used, 4);
    const char* next = ring_format("%d", 7);
    EXPECT_EQ(next, failed + 1);
    EXPECT_STREQ(next, "7");
    EXPECT_STREQ(before, "42");
    expect_invariant();
}

TEST_F(FormatRing, AnEmptyTextTakesOneByte) {
    const char* empty = ring_format("%s", "");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(ring_used, 1);
    const char* next = ring_format("%d", 7);
    EXPECT_EQ(next, empty + 1);
    EXPECT_STREQ(next, "7");
    EXPECT_EQ(ring_used, 3);
}

struct FirstTextCase {
    size_t length;
    int16_t used_after;  // 0 when the ring wrapped
};

TEST_F(FormatRing, WrapsOnlyWhenTheCapacityIsExceeded) {
    const FirstTextCase cases[] = {{2046, 2047}, {2047, 2048}, {2048, 0}};
    for (const FirstTextCase& c : cases) {
        SCOPED_TRACE(c.length);
        reset_module_to_loaded();
        const char* text = put(c.length);
        EXPECT_EQ(text, ring_storage);
        EXPECT_EQ(strlen(text), c.length);
        EXPECT_EQ(ring_used, c.used_after);
        expect_invariant();
    }
}

TEST_F(FormatRing, TheTextAfterAFullRingStartsAt2048AndWraps) {
    put(2047);
    const char* empty = ring_format("%s", "");
    EXPECT_EQ(offset(empty), 2048u);
    EXPECT_EQ(ring_used, 0);
    EXPECT_EQ(ring_position, ring_storage);
    const char* after = ring_format("%s", "again");
    EXPECT_EQ(after, ring_storage);
}

TEST_F(FormatRing, ALongestTextFrom2048EndsOnTheBlocksLastByte) {
    put(2047, 'a');
    const char* text = put(2047, 'b');
    EXPECT_EQ(offset(text), 2048u);
    EXPECT_EQ(std::string(text), std::string(2047, 'b'));
    EXPECT_EQ(ring_storage[4095], '\0');
    EXPECT_EQ(ring_used, 0);
    expect_invariant();
}

struct TooLongCase {
    size_t before;  // characters of the text ahead of it, from the start
    size_t length;
    size_t kept;
};

// A text longer than the room left is cut at the block's end; ASan sees any byte written past it.
TEST_F(FormatRing, CutsATextLongerThanTheRoomLeft) {
    // The last two are longer than a 16-bit count holds.
    const TooLongCase cases[] = {{0, 5000, 4095},    {2047, 2048, 2047}, {2047, 3000, 2047},
                                 {1000, 4000, 3094}, {0, 40000, 4095},   {2047, 70000, 2047}};
    for (const TooLongCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.length));
        reset_module_to_loaded();
        if (c.before != 0)
            put(c.before, 'a');
        const char* text = put(c.length, 'z');
        EXPECT_EQ(offset(text), c.before == 0 ? 0 : c.before + 1);
        EXPECT_EQ(std::string(text), std::string(c.kept, 'z'));
        EXPECT_EQ(ring_used, 0);
        expect_invariant();
        EXPECT_EQ(ring_format("%s", "next"), ring_storage);
    }
}

TEST_F(FormatRing, OverwritesFromTheStartAfterTheWrap) {
    const char* first = ring_format("%s", "first");
    put(2041);                                     // 6 + 2042 bytes: full, no wrap
    const char* last = ring_format("%s", "last");  // at 2048, wraps
    ASSERT_EQ(offset(last), 2048u);
    ASSERT_EQ(ring_position, ring_storage);

    ring_format("%s", "NEW");
    EXPECT_STREQ(first, "NEW");
    EXPECT_STREQ(last, "last");

    put(2043);  // 4 + 2044 bytes: full again, the last text still intact
    EXPECT_STREQ(last, "last");
    ring_format("%s", "ZZ");
    EXPECT_STREQ(last, "ZZ");
}

// The guarantee callers rely on: a text of s bytes survives later texts of up to 2049 - s bytes.
TEST_F(FormatRing, ATextSurvivesUntilTheWritingComesBack) {
    const size_t lengths[] = {0, 1, 7, 40, 300, 1023, 2047};
    for (size_t start : {size_t{0}, size_t{1}, size_t{1000}, size_t{2000}, size_t{2047}}) {
        for (size_t length : lengths) {
            SCOPED_TRACE(std::to_string(start) + " then " + std::to_string(length));
            reset_module_to_loaded();
            if (start != 0)
                put(start - 1, 'p');
            const std::string expected(length, 'k');
            const char* kept = ring_format("%s", expected.c_str());
            size_t allowance = static_cast<size_t>(ring_capacity) - (length + 1) + 1;
            while (allowance > 0) {
                size_t bytes = allowance < 97 ? allowance : 97;
                put(bytes - 1, 'q');
                allowance -= bytes;
            }
            EXPECT_EQ(std::string(kept), expected);
            expect_invariant();
        }
    }
}

TEST_F(FormatRing, KeepsItsPositionInsideTheFirstHalf) {
    for (int i = 0; i < 20000; ++i) {
        put(static_cast<size_t>(i * 37 % 311));
        if (ring_position != ring_storage + ring_used || ring_used < 0 ||
            ring_used > ring_capacity) {
            FAIL() << "after text " << i << ": used " << ring_used;
        }
    }
}

}  // namespace
}  // namespace zantok::testing
