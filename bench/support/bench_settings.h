// The settings a benchmark of the zantok command takes from its environment and its command line:
// how many accounts, how many runs, and which zantok it times.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace zantok::bench {

// A setting the benchmark cannot take; its main says how it is called.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CommandBenchSettings {
    int64_t accounts = 1000000;
    int runs = 5;
    std::filesystem::path zantok;
    bool memory = true;  // the peak memory of each kind of night is measured too
};

// ZANTOK_BENCH_ACCOUNTS and ZANTOK_BENCH_RUNS, then --accounts N, --runs N, --zantok PATH and,
// where with_memory_flag, --no-memory, over defaults. A UsageError says what is wrong: a number
// that is not whole or below its least (least_accounts for the accounts, 1 for the runs), an
// option without its value or not known, or no zantok command at the path.
CommandBenchSettings read_command_bench_settings(int argc, char** argv,
                                                 CommandBenchSettings defaults,
                                                 int64_t least_accounts, bool with_memory_flag);

}  // namespace zantok::bench
