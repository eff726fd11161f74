// The warning letter: which texts make it up, in which order, within the LetterBody's 6006 bytes.
#include "nightly/letter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/text_files.h"
#include "tests/nightly/nightly_bbs.h"

namespace zantok::testing {
namespace {

// One file to put in the BBS before the night: the name the module will ask for and the file's raw
// bytes. The text is a std::string so that it can carry zero bytes and CR LF pairs, which some
// cases need.
struct LetterFile {
    std::string name;
    std::string text;
};

// ALICE alone in the BBS, judged with 100 credits and 7 days as thresholds unless overridden.
// Entries 17 to 20 are "OPENING17\n", "DAYS18\n", "CREDITS19\n" and "CLOSING20\n".
struct CompositionCase {
    const char* what;
    // Options and prompt entries replaced for this case, by number: {13, "false"} turns the day
    // text off, and {17, "\"\""} makes entry 17 an empty text.
    PromptEntries overrides;
    // The first seven characters name the class's letter file, with .LOW after them: SUPERUSER
    // gives SUPERUS.LOW, while the shorter NEW gives NEW.LOW.
    std::string class_name;
    // The number decides the day rule, which also holds when it equals the threshold, and it names
    // the day file: 5 gives DAY5.LOW, 1000 gives DAY1000.LOW.
    uint16_t days_left;
    int32_t credits;
    // May hold decoys, such as DAY4.LOW for an account with 5 days, to show that a file of a
    // similar name is not taken.
    std::vector<LetterFile> files;
    // At most 6005 characters, since the last of the 6006 bytes is kept for the terminating zero.
    std::string letter;  // the whole letter handed to the mail service
};

// Repeats the alphabet from first on, so characters(28) ends in "zab". A text read from a wrong
// offset then differs from the expected one, unless that offset is a multiple of 26.
std::string characters(size_t count, char first = 'a') {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>(first + i % 26);
    return text;
}

// These texts must stay above composition_cases, whose initialisers read them: objects in one file
// are constructed in the order of their definitions.
const std::string class_7000 = characters(7000);
// After the line break (1), this text (5990) and "CREDITS19\n" (10) the letter has 6001
// characters, which leaves 4 of the 6005 for the day file.
const std::string class_5990 = characters(5990);
// In capitals, so that the "ABCD" that still fits cannot be mistaken for more of the class text.
const std::string day_100 = characters(100, 'A');
// From here on the sizes lie around the limits of a 16-bit length: 32767 is the largest with the
// top bit clear, 65535 the largest that fits at all, and 65536 leaves 0 in the low 16 bits.
const std::string file_32767 = characters(32767);
const std::string file_32768 = characters(32768);
const std::string file_65534 = characters(65534);
const std::string file_65535 = characters(65535);
const std::string file_65536 = characters(65536);
// The low 16 bits of 70000 are 4464, less than a letter holds, so a length cut to 16 bits would
// show as a letter that is too short.
const std::string file_70000 = characters(70000);

constexpr uint16_t day_rule_only = 5;     // with credits above 100
constexpr int32_t credit_rule_only = 50;  // with days above 7

// A letter is put together as opening, credit text, day text, closing. A class file is opened by a
// line break of its own; entry 17, which replaces a missing file, has none. The cuts follow from
// the 6005 usable characters: a class file keeps 6005 - 1 = 6004, and a day file after
// "OPENING17\n" keeps 6005 - 10 = 5995. The zero-byte case gives its length of 13 explicitly,
// because a string built from the bare literal would stop at the zero.
const CompositionCase composition_cases[] = {
    {"both rules, both letter files",
     {},
     "PREMIUM",
     5,
     50,
     {{"PREMIUM.LOW", "Premium text\n"}, {"DAY5.LOW", "Five days\n"}},
     "\nPremium text\nCREDITS19\nFive days\nCLOSING20\n"},
    {"credit rule only, no class file: entry 17 opens",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {},
     "OPENING17\nCREDITS19\nCLOSING20\n"},
    {"day rule only: the day step opens the letter itself",
     {},
     "PREMIUM",
     day_rule_only,
     500,
     {{"PREMIUM.LOW", "Premium text\n"}, {"DAY5.LOW", "Five days\n"}},
     "\nPremium text\nFive days\nCLOSING20\n"},
    {"day rule, no day file: entry 18",
     {},
     "PREMIUM",
     day_rule_only,
     500,
     {{"PREMIUM.LOW", "Premium text\n"}, {"DAY4.LOW", "Four days\n"}},
     "\nPremium text\nDAYS18\nCLOSING20\n"},
    {"an empty class file counts as found",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", ""}},
     "\nCREDITS19\nCLOSING20\n"},
    {"an empty day file counts as found",
     {},
     "PREMIUM",
     day_rule_only,
     500,
     {{"DAY5.LOW", ""}},
     "OPENING17\nCLOSING20\n"},
    {"option 13 no: no day file and no entry 18",
     {{13, "false"}},
     "PREMIUM",
     day_rule_only,
     500,
     {{"PREMIUM.LOW", "Premium text\n"}, {"DAY5.LOW", "Five days\n"}},
     "\nPremium text\nCLOSING20\n"},
    {"option 14 no: no entry 19",
     {{14, "false"}},
     "PREMIUM",
     30,
     credit_rule_only,
     {},
     "OPENING17\nCLOSING20\n"},
    {"no class file, entry 17 empty, options 13 and 14 no: the closing alone",
     {{13, "false"}, {14, "false"}, {17, "\"\""}},
     "PREMIUM",
     5,
     50,
     {{"DAY5.LOW", "Five days\n"}},
     "CLOSING20\n"},
    {"class SUPERUSER reads SUPERUS.LOW",
     {},
     "SUPERUSER",
     30,
     credit_rule_only,
     {{"SUPERUS.LOW", "Seven\n"}, {"SUPERUSE.LOW", "Eight\n"}, {"SUPERUSER.LOW", "Nine\n"}},
     "\nSeven\nCREDITS19\nCLOSING20\n"},
    {"class NEW reads NEW.LOW",
     {},
     "NEW",
     30,
     credit_rule_only,
     {{"NEW.LOW", "New\n"}},
     "\nNew\nCREDITS19\nCLOSING20\n"},
    {"1000 days left reads DAY1000.LOW",
     {{8, "1000"}},
     "PREMIUM",
     1000,
     500,
     {{"DAY1000.LOW", "A thousand\n"}},
     "OPENING17\nA thousand\nCLOSING20\n"},
    {"a class file of 7000 characters fills the letter; nothing after it fits",
     {},
     "PREMIUM",
     5,
     50,
     {{"PREMIUM.LOW", class_7000}, {"DAY5.LOW", "Five days\n"}},
     "\n" + class_7000.substr(0, 6004)},
    {"a day file that overruns the room is cut and the closing is lost",
     {},
     "PREMIUM",
     5,
     50,
     {{"PREMIUM.LOW", class_5990}, {"DAY5.LOW", day_100}},
     "\n" + class_5990 + "CREDITS19\n" + day_100.substr(0, 4)},
    {"a zero byte ends a file's text",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", std::string("Before\0After\n", 13)}},
     "\nBeforeCREDITS19\nCLOSING20\n"},
    {"line ends of CR LF arrive as line breaks",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", "One\r\nTwo\r\n"}},
     "\nOne\nTwo\nCREDITS19\nCLOSING20\n"},
    {"a class file of 32767 bytes is read from its start",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", file_32767}},
     "\n" + file_32767.substr(0, 6004)},
    {"a class file of 32768 bytes, a length with its top bit set, is read from its start",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", file_32768}},
     "\n" + file_32768.substr(0, 6004)},
    {"a day file of 32768 bytes is read from its start",
     {},
     "PREMIUM",
     day_rule_only,
     500,
     {{"DAY5.LOW", file_32768}},
     "OPENING17\n" + file_32768.substr(0, 6005 - 10)},
    {"a class file of 65534 bytes, the longest read whole, is read from its start",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", file_65534}},
     "\n" + file_65534.substr(0, 6004)},
    {"a class file of 65535 bytes is read from its start",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", file_65535}},
     "\n" + file_65535.substr(0, 6004)},
    {"a class file of 65536 bytes is read from its start",
     {},
     "PREMIUM",
     30,
     credit_rule_only,
     {{"PREMIUM.LOW", file_65536}},
     "\n" + file_65536.substr(0, 6004)},
    {"a day file of 70000 bytes is read from its start",
     {},
     "PREMIUM",
     day_rule_only,
     500,
     {{"DAY5.LOW", file_70000}},
     "OPENING17\n" + file_70000.substr(0, 6005 - 10)},
};

TEST(LetterComposition, EachLetterHoldsItsPartsInOrder) {
    for (const CompositionCase& test : composition_cases) {
        SCOPED_TRACE(test.what);
        // A fresh BBS for each case, so that the files, the ledger entry and the letter of one
        // case cannot influence the next.
        NightlyBbs bbs(test.overrides);
        bbs.add_class({.name = test.class_name, .class_days = 30});
        bbs.add_account({.user_id = "ALICE",
                         .class_name = test.class_name,
                         .days_left = test.days_left,
                         .credits = test.credits});
        for (const LetterFile& file : test.files) bbs.add_file(file.name, file.text);
        bbs.start();
        bbs.run_night();

        // The buffer still holds the letter after the night, so the same text can be compared at
        // three points: as built, as handed over and as stored.
        EXPECT_EQ(std::string(letter_body), test.letter);
        // One letter even where both rules hold. The assertion also keeps the next line from
        // indexing an empty list.
        ASSERT_EQ(bbs.tap().submissions().size(), 1u);
        EXPECT_EQ(bbs.tap().submissions()[0].body, test.letter);
        std::vector<StoredLetter> stored = bbs.runtime().mail().letters();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].body, test.letter);
        // Each block obtained for a file's text must go back to the host, also when the letter is
        // already full, as after the file of 7000 characters.
        EXPECT_EQ(bbs.recorder().calls_of({"obtain_memory"}).size(),
                  bbs.recorder().calls_of({"release_memory"}).size());
        EXPECT_EQ(bbs.runtime().text_files().open_count(), 0u);
    }
}

// The whole exchange with the host for a letter with a class file, entry 19 and no day file.
TEST(LetterComposition, ReadsEachFileWholeAndFinishesTheLetterAfterIt) {
    NightlyBbs bbs;
    bbs.add_class({.name = "PREMIUM", .class_days = 30});
    // Both rules hold. DAY5.LOW is left out, so its open fails, no close follows it, and entry 18
    // takes its place.
    bbs.add_account({.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
    bbs.add_file("PREMIUM.LOW", "Premium text\n");
    bbs.start();
    bbs.run_night();

    // The filter keeps the order of the calls. The log is written through a call that is not
    // listed, so only its open and close appear at the end.
    std::vector<std::string> calls = bbs.recorder().calls_of(
        {"open_text_file", "seek_text_file", "text_file_position", "obtain_memory",
         "read_text_file", "release_memory", "close_text_file", "finish_letter_text",
         "select_prompt_file", "prompt_text", "restore_prompt_file"});
    // The second call is the first seek, whose first argument gives the class file's handle.
    ASSERT_GE(calls.size(), 2u);
    const std::string file = first_argument(calls[1]);
    const std::string prompts = bbs.prompt_handle();
    // The length is found by seeking to the end, origin 2, and asking for the position; the file
    // is then rewound with origin 0. The text has 13 bytes, so the block has 14. The block is
    // released and the file closed before finish_letter_text gets the letter so far, leading line
    // break included. Each prompt entry is read between its own select and restore.
    const std::vector<std::string> expected = {
        "open_text_file(\"PREMIUM.LOW\", \"rt\")",
        "seek_text_file(" + file + ", 0, 2)",
        "text_file_position(" + file + ")",
        "obtain_memory(14)",
        "seek_text_file(" + file + ", 0, 0)",
        "read_text_file(" + file + ", buf, 13)",
        "release_memory(buf)",
        "close_text_file(" + file + ")",
        "finish_letter_text(\"\nPremium text\n\", 6006)",
        "select_prompt_file(" + prompts + ")",
        "prompt_text(19)",
        "restore_prompt_file()",
        "open_text_file(\"DAY5.LOW\", \"rt\")",
        "select_prompt_file(" + prompts + ")",
        "prompt_text(18)",
        "restore_prompt_file()",
        "select_prompt_file(" + prompts + ")",
        "prompt_text(20)",
        "restore_prompt_file()",
        "open_text_file(\"ZANTOK.LOG\", \"at\")",
        "close_text_file(" + first_argument(bbs.recorder().calls_of({"write_text_file"}).at(0)) +
            ")",
    };
    EXPECT_EQ(calls, expected);
}

// Entry 17 is copied into a cleared body: nothing of a letter before stays, and no finish call.
TEST(LetterComposition, EntrySeventeenOpeningClearsTheBodyAndIsNotFinished) {
    NightlyBbs bbs;
    bbs.add_class({.name = "PREMIUM", .class_days = 30});
    bbs.add_account({.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 30, .credits = 50});
    bbs.start();
    // Fills the body to its last usable byte, so that an opening appended to the old text, instead
    // of replacing it, could not go unnoticed.
    memset(letter_body, 'x', letter_body_size - 1);
    letter_body[letter_body_size - 1] = '\0';
    // Called directly, without a night, so that the body holds the opening and nothing of the
    // later steps.
    start_letter();
    EXPECT_EQ(std::string(letter_body), "OPENING17\n");
    // An opening from entry 17 marks the letter as started, though no class file was found.
    EXPECT_EQ(letter_started, 1);
    EXPECT_TRUE(bbs.recorder().calls_of({"finish_letter_text"}).empty());
}

// A file of up to 65,534 bytes is read whole, into a block one byte longer than the file; past
// that the low 16 bits no longer give the length, and the block is only as large as a letter can
// hold, the read staying in it.
TEST(LetterComposition, FileIsReadIntoABlockOfItsLengthAndOneUpTo65534Bytes) {
    // In each row the block is one byte larger than the read, which leaves room for the
    // terminating zero.
    struct BlockCase {
        const std::string* text;
        uint32_t block;
        uint32_t read;
    };
    const BlockCase cases[] = {
        {&class_7000, 7001, 7000},   {&file_32767, 32768, 32767}, {&file_32768, 32769, 32768},
        {&file_65534, 65535, 65534}, {&file_65535, 6006, 6005},   {&file_65536, 6006, 6005},
        {&file_70000, 6006, 6005},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE("a file of " + std::to_string(c.text->size()) + " bytes");
        NightlyBbs bbs;
        bbs.add_class({.name = "PREMIUM", .class_days = 30});
        // With 30 days left the day rule stays out, so the class file is the one file read and the
        // list below can be exact.
        bbs.add_account(
            {.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 30, .credits = 50});
        bbs.add_file("PREMIUM.LOW", *c.text);
        bbs.start();
        bbs.run_night();

        const std::string file = first_argument(bbs.recorder().calls_of({"read_text_file"}).at(0));
        EXPECT_EQ(bbs.recorder().calls_of({"obtain_memory", "read_text_file"}),
                  (std::vector<std::string>{
                      "obtain_memory(" + std::to_string(c.block) + ")",
                      "read_text_file(" + file + ", buf, " + std::to_string(c.read) + ")"}));
        ASSERT_EQ(bbs.runtime().mail().letters().size(), 1u);
        // The letter is cut at the same place in each row, whether the file was read whole or just
        // as far as a letter reaches.
        EXPECT_EQ(bbs.runtime().mail().letters()[0].body, "\n" + c.text->substr(0, 6004));
    }
}

// A host that cannot give the block for a file's text: the file is treated as missing.
TEST(LetterComposition, FileWhoseBlockCannotBeObtainedCountsAsMissing) {
    NightlyBbs bbs;
    bbs.add_class({.name = "PREMIUM", .class_days = 30});
    bbs.add_account({.user_id = "ALICE", .class_name = "PREMIUM", .days_left = 5, .credits = 50});
    bbs.add_file("PREMIUM.LOW", "Premium text\n");  // 13 bytes: a block of 14
    // These 10 bytes need a block of 11, which is not refused, so the day file still reaches the
    // letter.
    bbs.add_file("DAY5.LOW", "Five days\n");
    // The refusal goes by exact size. The tap answers it without passing the request on, so the
    // recorder does not see it.
    bbs.tap().refuse_memory_of_size(14);
    bbs.start();
    bbs.run_night();

    // Entry 17 opens the letter just as if PREMIUM.LOW did not exist, and the later parts follow
    // as usual.
    EXPECT_EQ(std::string(letter_body), "OPENING17\nCREDITS19\nFive days\nCLOSING20\n");
    // The file had been opened before its block was refused, so it must be closed on this path
    // too.
    EXPECT_EQ(bbs.runtime().text_files().open_count(), 0u);
    // The one finish call belongs to the day file; the texts from prompt entries get none.
    EXPECT_EQ(bbs.recorder().calls_of({"finish_letter_text"}).size(), 1u);
}

}  // namespace
}  // namespace zantok::testing
