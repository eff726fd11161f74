// libzantok.so exports its entry and nothing else of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the toolchain puts into every shared library, and the sanitizer runtimes' own entries.
bool added_by_toolchain(std::string_view symbol) {
    for (std::string_view exact : {"_init", "_fini", "__bss_start", "_edata", "_end"})
        if (symbol == exact)
            return true;
    for (std::string_view prefix : {"__asan", "__ubsan", "__lsan", "__sanitizer"})
        if (symbol.starts_with(prefix))
            return true;
    return false;
}

TEST(Export, TheEntryIsTheLibrarysOnlySymbol) {
    const std::string command = std::string("nm -D --defined-only '") + ZANTOK_LIBRARY + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    std::string listing;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) listing.append(chunk, got);
    ASSERT_EQ(pclose(pipe), 0) << command;

    std::vector<std::string> own;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        if (name.empty())
            name = kind;  // a symbol without an address
        std::string symbol = name.substr(0, name.find('@'));
        if (!symbol.empty() && !added_by_toolchain(symbol))
            own.push_back(symbol);
    }
    EXPECT_EQ(own, std::vector<std::string>{"_INIT__ZANTOK"}) << listing;
}

}  // namespace
