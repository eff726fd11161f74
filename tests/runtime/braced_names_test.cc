// Filling {NAME}: which names are asked for, what is kept as written, and one pass over the text.
#include "runtime/braced_names.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zantok {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// A text that counts how often the scan looks at one of its characters.
class CountingText {
  public:
    explicit CountingText(std::string_view text) : text_(text) {}
    size_t size() const { return text_.size(); }
    char operator[](size_t at) const {
        ++reads_;
        return text_[at];
    }
    std::string_view substr(size_t at, size_t count) const { return text_.substr(at, count); }
    size_t reads() const { return reads_; }

  private:
    std::string_view text_;
    mutable size_t reads_ = 0;
};

struct Filled {
    std::string text;
    std::vector<std::string> asked;  // the names value_of was asked for, in order
    size_t reads = 0;
};

Filled fill(std::string_view text, const Values& values) {
    Filled result;
    CountingText counted(text);
    result.text = fill_braced_names(counted, [&](std::string_view name) {
        result.asked.emplace_back(name);
        auto found = values.find(name);
        return found == values.end() ? std::nullopt
                                     : std::optional<std::string_view>(found->second);
    });
    result.reads = counted.reads();
    return result;
}

TEST(BracedNamesTest, EachBraceAsksForTheTextUpToTheNextClosingBrace) {
    struct Case {
        const char* text;
        Values values;
        const char* filled;
        std::vector<std::string> asked;
    };
    const Values a = {{"A", "1"}};
    const Case cases[] = {
        {"", a, "", {}},
        {"plain } text", a, "plain } text", {}},
        {"{A}", a, "1", {"A"}},
        {"x{A}y{A}z", a, "x1y1z", {"A", "A"}},
        {"{A}{A}", a, "11", {"A", "A"}},
        {"{B}", a, "{B}", {"B"}},
        {"{a}", a, "{a}", {"a"}},
        {"{}", a, "{}", {""}},
        {"{}", {{"", "empty"}}, "empty", {""}},
        {"{{A}", a, "{1", {"{A", "A"}},
        {"{{A}", {{"{A", "both"}, {"A", "1"}}, "both", {"{A"}},
        {"{{A}}", a, "{1}", {"{A", "A"}},
        {"{B{A}C}", a, "{B1C}", {"B{A", "A"}},
        {"{A}}", a, "1}", {"A"}},
        {"}{A}{", a, "}1{", {"A"}},
        {"{", a, "{", {}},
        {"{A", a, "{A", {}},
        {"{A}{A", a, "1{A", {"A"}},
        {"{{{", a, "{{{", {}},
        {"{A }", a, "{A }", {"A "}},
        {"{A}", {{"A", "{A}"}}, "{A}", {"A"}},
        {"{A}{B}", {{"A", "{"}, {"B", "}"}}, "{}", {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Filled result = fill(c.text, c.values);
        EXPECT_EQ(result.text, c.filled);
        EXPECT_EQ(result.asked, c.asked);
    }
}

// Whatever the text, the scan looks at each character a few times at most: a scan that searched
// for the closing brace afresh from every '{' would look at a run of n of them n * n / 2 times.
TEST(BracedNamesTest, TheScanLooksAtEachCharacterAFewTimesAtMost) {
    constexpr size_t n = 20000;
    const Values a = {{"A", "1"}};
    std::string pairs;
    for (size_t i = 0; i < n / 2; ++i) pairs += "{}";
    const std::string texts[] = {
        std::string(n, '{'),
        std::string(n, '{') + "}",
        std::string(n, '{') + "A}",
        std::string(n, '{') + "A",
        "}" + std::string(n, '{'),
        pairs,
        std::string(n / 2, '{') + std::string(n / 2, '}'),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 3) + "... " + std::to_string(text.size()) + " characters");
        const Filled result = fill(text, a);
        EXPECT_LE(result.reads, 3 * text.size());
    }
    const Filled closed = fill(std::string(n, '{') + "A}", a);
    EXPECT_EQ(closed.text, std::string(n - 1, '{') + "1");
    EXPECT_EQ(closed.asked.size(), n);
}

}  // namespace
}  // namespace zantok
