// The settings a benchmark of the zantok command takes from its environment and its command line.
#include "bench/support/bench_settings.h"

#include <stdlib.h>

#include <exception>
#include <string>
#include <vector>

namespace zantok::bench {
namespace {

// Builds the settings in layers, the caller's defaults, then non-empty environment variables, then
// command-line options, so that the later source wins. Numbers from either source pass through
// whole_number, which turns unreadable text and values below the minimum into a UsageError naming
// the setting. The path of the command is checked last, once no further option can replace it.
int64_t whole_number(const std::string& text, const std::string& name, int64_t least) {
    size_t used = 0;
    int64_t number = 0;
    try {
        number = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // stoll stops at the first character it cannot use, so "12x" gives 12 with used at 2 against a
    // size of 3, and is refused. Empty or out-of-range text throws instead, which leaves used at
    // 0.
    if (used == 0 || used != text.size() || number < least)
        throw UsageError(name + " is \"" + text + "\"; expected a whole number of at least " +
                         std::to_string(least));
    return number;
}

}  // namespace

CommandBenchSettings read_command_bench_settings(int argc, char** argv,
                                                 CommandBenchSettings defaults,
                                                 int64_t least_accounts, bool with_memory_flag) {
    CommandBenchSettings settings = std::move(defaults);
    if (const char* accounts = ::getenv("ZANTOK_BENCH_ACCOUNTS"); accounts && *accounts)
        settings.accounts = whole_number(accounts, "ZANTOK_BENCH_ACCOUNTS", least_accounts);
    if (const char* runs = ::getenv("ZANTOK_BENCH_RUNS"); runs && *runs)
        settings.runs = static_cast<int>(whole_number(runs, "ZANTOK_BENCH_RUNS", 1));
    const std::vector<std::string> words(argv + 1, argv + argc);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Moves i on to the option's value, so the loop does not read that value as an option.
        // word stays bound to the option itself, so error messages still name it.
        const auto value = [&]() -> const std::string& {
            if (i + 1 == words.size())
                throw UsageError(word + " needs a value");
            return words[++i];
        };
        if (word == "--accounts")
            settings.accounts = whole_number(value(), word, least_accounts);
        else if (word == "--runs")
            settings.runs = static_cast<int>(whole_number(value(), word, 1));
        else if (word == "--zantok")
            settings.zantok = std::filesystem::absolute(value());
        else if (with_memory_flag && word == "--no-memory")
            settings.memory = false;
        else
            throw UsageError("unknown option " + word);
    }
    if (!std::filesystem::is_regular_file(settings.zantok))
        throw UsageError("no zantok command at " + settings.zantok.string());
    return settings;
}

}  // namespace zantok::bench
