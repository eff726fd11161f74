// The key lists of account and class records, as the key tests and the demo generator read them.
#include <gtest/gtest.h>

#include <string>

#include "runtime/key_list.h"

namespace zantok {
namespace {

TEST(KeyList, NamesAKeySeparatedBySpacesOrTabsInAnyCase) {
    struct Case {
        std::string list;
        std::string key;
        bool named;
    };
    const Case cases[] = {
        {"NOWARN", "NOWARN", true},
        {"nowarn", "NoWarn", true},
        {"A NOWARN B", "NOWARN", true},
        {"A\tNOWARN", "NOWARN", true},
        {"NOWARN\tB", "NOWARN", true},
        {" \t NOWARN \t ", "NOWARN", true},
        {"A  B", "B", true},  // two spaces: no empty key between them is looked at
        {"A B", "A B", false},
        {"NOWARNX", "NOWARN", false},
        {"XNOWARN", "NOWARN", false},
        {"NOWAR", "NOWARN", false},
        {"A,NOWARN", "NOWARN", false},  // only spaces and tabs separate
        {"", "NOWARN", false},
        {"   ", "", false},
        {"A  B", "", false},
        {"", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_list_names(c.list, c.key), c.named)
            << "list \"" << c.list << "\", key \"" << c.key << '"';
}

}  // namespace
}  // namespace zantok
