// How far an append cut short got, told from what its file holds past the point it began at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/append_resume.h"

namespace zantok {
namespace {

// What the file still lacks of each line, in order, given the file's tail.
std::vector<std::string> still_to_write(const std::string& tail,
                                        const std::vector<std::string>& lines) {
    AppendResume resume(tail);
    std::vector<std::string> lacking;
    for (const std::string& line : lines) lacking.emplace_back(resume.still_to_write(line));
    return lacking;
}

const std::vector<std::string> ours = {"one\n", "two\n", "three\n"};

struct ResumeCase {
    const char* what;
    std::string tail;
    std::vector<std::string> lacking;
};

TEST(AppendResume, EachLineIsWrittenAsFarAsTheFileLacksIt) {
    const ResumeCase cases[] = {
        {"nothing of it reached the file", "", {"one\n", "two\n", "three\n"}},
        {"all of it did", "one\ntwo\nthree\n", {"", "", ""}},
        {"its first line did", "one\n", {"", "two\n", "three\n"}},
        {"it stopped within its second line", "one\ntw", {"", "o\n", "three\n"}},
        {"it stopped just short of a line feed", "one\ntwo", {"", "\n", "three\n"}},
        {"it stopped within its first line", "o", {"ne\n", "two\n", "three\n"}},
        {"another writer's line came before it", "other\n", {"one\n", "two\n", "three\n"}},
        {"and between two of its lines", "one\nother\ntwo\n", {"", "", "three\n"}},
        {"and after them", "one\ntwo\nthree\nother\n", {"", "", ""}},
        {"and before a line cut short", "other\none\ntw", {"", "o\n", "three\n"}},
        {"another writer's line cut short after it", "one\noth", {"", "two\n", "three\n"}},
        {"another writer's line that begins like one of it",
         "one\ntwofold\n",
         {"", "two\n", "three\n"}},
    };
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(still_to_write(c.tail, ours), c.lacking);
    }
}

// The last line of a text may lack its line feed; a line is found whole only as written.
TEST(AppendResume, ALastLineWithoutItsLineFeedIsFoundOnlyWhole) {
    EXPECT_EQ(still_to_write("one\nlast", {"one\n", "last"}), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(still_to_write("one\nla", {"one\n", "last"}), (std::vector<std::string>{"", "st"}));
    // The same text twice in the append: each is found once.
    EXPECT_EQ(still_to_write("same\n", {"same\n", "same\n"}),
              (std::vector<std::string>{"", "same\n"}));
}

}  // namespace
}  // namespace zantok
