// The keys an import has met: a repeat told with the line it was first given on, in key order
// with no record of the keys, in any order with every key kept on disk.
#include "sysop/seen_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zantok {
namespace {

// One key as the file gives it on its line, and what SeenKeys says of it: new (0), given before
// on that line, or out of order (-1).
struct Given {
    std::string key;
    long said;
};

constexpr long out_of_order = -1;

std::vector<long> said_of(SeenKeys::Kind kind, const std::vector<Given>& keys) {
    SeenKeys seen(kind, "test.csv");
    std::vector<long> said;
    size_t line = 2;
    for (const Given& given : keys) {
        try {
            std::optional<size_t> before = seen.given_before(given.key, line++);
            said.push_back(before ? static_cast<long>(*before) : 0);
        } catch (const SeenKeys::OutOfOrder&) {
            said.push_back(out_of_order);
            break;
        }
    }
    return said;
}

std::vector<long> expected_of(const std::vector<Given>& keys) {
    std::vector<long> said;
    for (const Given& given : keys) {
        said.push_back(given.said);
        if (given.said == out_of_order)
            break;
    }
    return said;
}

TEST(SeenKeys, InKeyOrderOnlyTheKeyBeforeCanRepeat) {
    const std::vector<std::vector<Given>> files = {
        // The keyed files' order folds A to Z onto a to z: "_" comes before "a", as an export
        // writes them, though it comes after "A".
        {{"A_", 0}, {"Aa", 0}, {"ab", 0}, {"B", 0}},
        // A repeat in another letter case names the first line; the line after the repeat is
        // the one a third repeat names too.
        {{"ann", 0}, {"ANN", 2}, {"Ann", 2}, {"bob", 0}},
        // A shorter key comes before the longer ones it begins.
        {{"AB", 0}, {"ABC", 0}, {"ABD", 0}},
        {{"ABC", 0}, {"AB", out_of_order}},
        {{"bob", 0}, {"ANN", out_of_order}},
        {{"Zed", 0}, {"a", out_of_order}},
        // Bytes beyond ASCII compare as they are, after every ASCII letter.
        {{"z", 0}, {"\xc3\xa9", 0}, {"\xc3\x89", out_of_order}},
    };
    for (const auto& keys : files) {
        SCOPED_TRACE(keys.front().key + " ...");
        EXPECT_EQ(said_of(SeenKeys::Kind::in_order, keys), expected_of(keys));
    }
}

TEST(SeenKeys, KeepingEveryKeyAnyOrderWillDo) {
    const std::vector<Given> keys = {{"bob", 0}, {"ANN", 0},      {"zed", 0},     {"Bob", 2},
                                     {"ann", 3}, {"carol", 0},    {"BOB", 2},     {"A_", 0},
                                     {"Aa", 0},  {"\xc3\xa9", 0}, {"\xc3\x89", 0}};
    EXPECT_EQ(said_of(SeenKeys::Kind::every_key, keys), expected_of(keys));
}

}  // namespace
}  // namespace zantok
