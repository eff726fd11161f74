// Speed of each keyed read of the account database (equal, first greater walking and seeking,
// first) on a file of 100000 accounts.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {
namespace {

// Builds one account database in a temporary directory and times single keyed reads against it.
// The benchmarks share that database and the runtime over it through bbs(), and go through
// read_account, so a timed read includes selecting the database and restoring the previous one.
// They call bbs() before their loops, which keeps the slow filling out of the timings.
constexpr int account_count = 100000;

std::string user_id(int i) {
    // 7919 shares no factor with 100000, so the ids are all distinct but not inserted in key
    // order: i = 1 gives User007919, i = 13 gives 102947 % 100000, User002947. The largest
    // product, 99999 * 7919, still fits an int; a count above about 271000 would overflow it.
    char text[32];
    std::snprintf(text, sizeof text, "User%06d", (i * 7919) % account_count);
    return text;
}

// One BBS directory with its accounts, built on first use and removed at exit.
struct Bbs {
    std::filesystem::path directory;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::string> keys;

    Bbs() {
        std::string pattern = (std::filesystem::temp_directory_path() / "keyed-bench-XXXXXX");
        // mkdtemp overwrites the X's in place, so pattern holds the real path afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary directory");
        directory = pattern;
        RuntimeOptions options;
        options.directory = directory;
        runtime = std::make_unique<Runtime>(options);
        KeyedStore& store = runtime->store();
        // One transaction spans all the puts, so the filling commits once rather than per account.
        auto batch = store.transaction();
        for (int i = 0; i < account_count; ++i) {
            AccountFields fields;
            fields.user_id = user_id(i);
            fields.class_name = "GOLD";
            fields.days_left = static_cast<uint16_t>(i % 60);
            fields.credits = i;
            store.put(store.account_database(), encode_account(fields));
            keys.push_back(fields.user_id);
        }
        batch.commit();
        // The fixed seed repeats the same key order from run to run, and shuffling keeps it
        // unrelated to insertion order.
        std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    }
    ~Bbs() {
        // The runtime goes first, so that its store is closed before its files are removed. The
        // error_code overload keeps remove_all from throwing filesystem errors out of a
        // destructor.
        runtime.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

Bbs& bbs() {
    static Bbs instance;
    return instance;
}

int16_t read_account(uint8_t* buffer, const void* key, int16_t operation) {
    Runtime& runtime = *bbs().runtime;
    runtime.select_database(runtime.variables().account_database);
    int16_t found = runtime.read_record(buffer, key, 0, operation, 0);
    runtime.restore_database();
    return found;
}

void BM_ReadEqual(benchmark::State& state) {
    Bbs& b = bbs();
    uint8_t buffer[account_layout::size] = {};
    size_t next = 0;
    for (auto _ : state) {
        const std::string& key = b.keys[next++ % b.keys.size()];
        benchmark::DoNotOptimize(read_account(buffer, key.c_str(), read_equal));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEqual);

// The nightly walk: each read takes the record just read as its key.
void BM_ReadFirstGreaterWalking(benchmark::State& state) {
    bbs();
    uint8_t snapshot[account_layout::size] = {};
    read_account(snapshot, nullptr, read_first);
    for (auto _ : state) {
        // The one buffer is both key and result, so each read moves the walk on. A return of 0
        // means the end was passed, and the walk restarts at the first record; that iteration
        // costs two reads but counts as one item.
        if (read_account(snapshot, snapshot, read_first_greater) == 0)
            read_account(snapshot, nullptr, read_first);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadFirstGreaterWalking);

// First-greater reads from keys that are not where the last read stopped: a new seek each time.
void BM_ReadFirstGreaterSeeking(benchmark::State& state) {
    Bbs& b = bbs();
    uint8_t buffer[account_layout::size] = {};
    size_t next = 0;
    for (auto _ : state) {
        const std::string& key = b.keys[next++ % b.keys.size()];
        benchmark::DoNotOptimize(read_account(buffer, key.c_str(), read_first_greater));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadFirstGreaterSeeking);

void BM_ReadFirst(benchmark::State& state) {
    bbs();
    uint8_t buffer[account_layout::size] = {};
    for (auto _ : state) benchmark::DoNotOptimize(read_account(buffer, nullptr, read_first));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadFirst);

}  // namespace
}  // namespace zantok

BENCHMARK_MAIN();
