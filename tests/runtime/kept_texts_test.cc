// The kept texts of letter files: which are kept and handed out again, and text-mode delivery.
#include "runtime/kept_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {
namespace {

// from is the position before the call and then_at the one after it, both in bytes of the file.
// count bounds the bytes delivered, which can be fewer than the bytes passed over.
struct DeliveryCase {
    const char* what;
    std::string text;
    int64_t from;
    uint16_t count;
    std::string delivered;
    int64_t then_at;
};

TEST(DeliverTextMode, CrLfComesAsLfAndThePositionCountsTheFilesBytes) {
    // A pair counts as one byte delivered but two passed: from position 1 of "a\r\nb", a count of
    // 1 gives "\n" and moves to 3. When the count runs out before the CR, the position stays on
    // it, so the next call still meets the pair whole.
    const DeliveryCase cases[] = {
        {"CR LF inside", "a\r\nb", 0, 10, "a\nb", 4},
        {"the count reached at the LF", "a\r\nb", 0, 2, "a\n", 3},
        {"the count reached before the CR", "a\r\nb", 0, 1, "a", 1},
        {"from the CR: the pair as one byte", "a\r\nb", 1, 1, "\n", 3},
        {"from the LF of a pair", "a\r\nb", 2, 5, "\nb", 4},
        {"a CR at the end stays", "a\r", 0, 5, "a\r", 2},
        {"a CR before CR LF stays", "\r\r\n", 0, 5, "\r\n", 3},
        {"a CR alone", "\r", 0, 5, "\r", 1},
        {"a CR inside stays", "a\rb", 0, 5, "a\rb", 3},
        {"LF alone, CR LF, CR at the end", "\n\r\n\r", 0, 65535, "\n\n\r", 4},
        {"at the end", "ab", 2, 5, "", 2},
        {"past the end", "ab", 7, 5, "", 7},
        {"nothing asked", "ab", 0, 0, "", 0},
        {"nothing there", "", 0, 5, "", 0},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One byte longer than the count and filled with '#', so there is room to see a write past
        // the end even when the full count is delivered.
        std::vector<unsigned char> out(c.count + 1u, '#');
        int64_t position = c.from;
        const int32_t delivered = deliver_text_mode(c.text, position, out.data(), c.count);
        ASSERT_EQ(delivered, static_cast<int32_t>(c.delivered.size()));
        EXPECT_EQ(std::string(out.begin(), out.begin() + delivered), c.delivered);
        EXPECT_EQ(out[static_cast<size_t>(delivered)], '#');  // nothing past what was delivered
        EXPECT_EQ(position, c.then_at);
    }
}

TEST(DeliverTextMode, NothingBeyondTheEndOfTheTextIsLookedAt) {
    const std::string buffer = "a\r\n";
    // The LF is in memory right behind the view but not part of it. A look past the end would find
    // a pair and deliver "a\n" instead of "a\r".
    const std::string_view cut_after_the_cr = std::string_view(buffer).substr(0, 2);
    unsigned char out[4] = {};
    int64_t position = 0;
    EXPECT_EQ(deliver_text_mode(cut_after_the_cr, position, out, 4), 2);
    EXPECT_EQ(std::string(out, out + 2), "a\r");
    EXPECT_EQ(position, 2);
}

// Moments and stamps as a test sets them: a file modified at modified, read at read_began.
struct timespec moment(time_t seconds, long nanoseconds = 0) {
    struct timespec at {};
    at.tv_sec = seconds;
    at.tv_nsec = nanoseconds;
    return at;
}

// The size of 4 matches the four-byte texts most tests keep. Both times are set alike, so a test
// that wants them to differ changes one afterwards.
FileStamp stamp_modified_at(const struct timespec& modified, off_t size = 4) {
    FileStamp stamp;
    stamp.inode = 7;
    stamp.size = size;
    stamp.modified = modified;
    stamp.changed = modified;
    return stamp;
}

std::shared_ptr<const std::string> text_of(size_t size) {
    return std::make_shared<const std::string>(size, 'x');
}

// Any fixed moment will do, as the cases count from it; the settle time is used in whole seconds.
const time_t read_at = 1'000'000;
const time_t settle = KeptTexts::settle_time.count();

TEST(KeptTexts, AFileIsKeptOnlyOnceItsClockHasSettledBeforeItWasRead) {
    struct SettleCase {
        const char* what;
        struct timespec modified;
        bool kept;
    };
    // The border is strict. One second more than the settle time, less 999999999 nanoseconds, is
    // the settle time and one nanosecond, and the text is kept; at exactly the settle time it is
    // not.
    const SettleCase cases[] = {
        {"modified long before", moment(read_at - 3600), true},
        {"a nanosecond more than the settle time before", moment(read_at - settle - 1, 999999999),
         true},
        {"exactly the settle time before", moment(read_at - settle), false},
        {"a nanosecond less than the settle time before", moment(read_at - settle, 1), false},
        {"in the same second", moment(read_at), false},
        {"after the read began (a clock set back)", moment(read_at + 60), false},
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each case, so that a text kept by an earlier row cannot answer for a later one.
        KeptTexts texts;
        const FileStamp stamp = stamp_modified_at(c.modified);
        texts.keep("DAY5.LOW", stamp, text_of(4), moment(read_at));
        EXPECT_EQ(texts.find("DAY5.LOW", stamp) != nullptr, c.kept);
    }
}

TEST(KeptTexts, ATextIsHandedOutOnlyUnderTheStampItWasKeptWith) {
    KeptTexts texts;
    const FileStamp stamp = stamp_modified_at(moment(read_at - 3600));
    texts.keep("PREMIUM.LOW", stamp, text_of(4), moment(read_at));
    EXPECT_EQ(*texts.find("PREMIUM.LOW", stamp), "xxxx");
    EXPECT_EQ(texts.find("premium.low", stamp), nullptr);  // another file

    // Each copy differs from the kept stamp in a single field, so leaving any of the five out of
    // the comparison makes one turn fail.
    std::vector<FileStamp> others(5, stamp);
    others[0].device = 2;
    others[1].inode = 8;
    others[2].size = 5;
    others[3].modified.tv_nsec = 1;
    others[4].changed.tv_nsec = 1;
    for (const FileStamp& other : others) {
        // Kept again on each turn, because the mismatch of the turn before made the store forget
        // it.
        texts.keep("PREMIUM.LOW", stamp, text_of(4), moment(read_at));
        EXPECT_EQ(texts.find("PREMIUM.LOW", other), nullptr);
        // A stamp that no longer holds forgets the text for good.
        EXPECT_EQ(texts.find("PREMIUM.LOW", stamp), nullptr);
    }
}

TEST(KeptTexts, TheLongestTextKeptAndAllTextsTogetherAreBounded) {
    KeptTexts texts;
    const FileStamp stamp = stamp_modified_at(moment(read_at - 3600));
    // A text of exactly the largest length is still kept; one byte more and it is not taken at
    // all, without disturbing the text already there.
    texts.keep("LONGEST.LOW", stamp, text_of(KeptTexts::largest_text), moment(read_at));
    texts.keep("TOO.LONG", stamp, text_of(KeptTexts::largest_text + 1), moment(read_at));
    EXPECT_NE(texts.find("LONGEST.LOW", stamp), nullptr);
    EXPECT_EQ(texts.find("TOO.LONG", stamp), nullptr);

    // Texts that fill the bound exactly all stay; one byte more starts afresh with the newest.
    KeptTexts filled;
    const size_t pieces = KeptTexts::kept_bytes_limit / KeptTexts::largest_text;
    for (size_t i = 0; i < pieces; ++i) {
        // Appended piece by piece: GCC 12 in release builds takes "text" + string for an
        // overlapping copy.
        std::string name = "F";
        name += std::to_string(i);
        filled.keep(name, stamp, text_of(KeptTexts::largest_text), moment(read_at));
    }
    EXPECT_EQ(filled.count(), pieces);
    // Keeping a file's text again replaces it rather than adding to the bytes kept.
    filled.keep("F0", stamp, text_of(KeptTexts::largest_text), moment(read_at));
    // Were the old F0 still counted, its replacement would pass the bound and clear the rest,
    // leaving a count of 1.
    EXPECT_EQ(filled.count(), pieces);
    // The bound is already reached, so a single byte exceeds it: all earlier texts go and this one
    // is kept.
    filled.keep("ONE.MORE", stamp, text_of(1), moment(read_at));
    EXPECT_EQ(filled.count(), 1u);
    EXPECT_NE(filled.find("ONE.MORE", stamp), nullptr);
}

}  // namespace
}  // namespace zantok
