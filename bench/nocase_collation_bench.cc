// Speed of NOCASE, the host's against SQLite's own: one comparison of two user ids, on the pairs
// a night's inserts meet (neighbours that share all but their last digits, a key against itself,
// a key against itself in the other case), and the inserts of a keyed file's user ids.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/nocase_collation.h"

namespace zantok {
namespace {

int sqlite_nocase(const void* a, int a_length, const void* b, int b_length) {
    const int result = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b),
                                        std::min(a_length, b_length));
    return result != 0 ? result : a_length - b_length;
}

enum Pairs { neighbours, itself, other_case };

std::vector<std::pair<std::string, std::string>> pairs_of(Pairs kind) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 1024; ++i) {
        char a[32], b[32];
        const int user = 49000 + i * 37;
        std::snprintf(a, sizeof a, "USER%07d", user);
        std::snprintf(b, sizeof b, kind == other_case ? "user%07d" : "USER%07d",
                      kind == neighbours ? user + 1 : user);
        pairs.emplace_back(a, b);
    }
    return pairs;
}

template <int (*compare)(const void*, int, const void*, int)>
void BM_Compare(benchmark::State& state) {
    const auto pairs = pairs_of(static_cast<Pairs>(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        const auto& [a, b] = pairs[next++ % pairs.size()];
        benchmark::DoNotOptimize(
            compare(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compare<sqlite_nocase>)->Name("SqliteNocase")->ArgName("pairs")->DenseRange(0, 2);
BENCHMARK(BM_Compare<compare_nocase>)->Name("HostNocase")->ArgName("pairs")->DenseRange(0, 2);

// 20000 user ids in no order, inserted in one transaction into a fresh keyed table in memory.
void BM_InsertKeys(benchmark::State& state) {
    const bool hosts = state.range(0) == 1;
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "USER%07d", i);
        keys.emplace_back(key);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK)
            throw std::runtime_error("cannot open a database in memory");
        if (hosts)
            register_nocase_collation(db, ":memory:");
        sqlite3_exec(db,
                     "CREATE TABLE records(key TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, data BLOB "
                     "NOT NULL) WITHOUT ROWID; BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?, x'00')", -1, &insert, nullptr);
        for (const std::string& key : keys) {
            sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_InsertKeys)->ArgName("hosts")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zantok

BENCHMARK_MAIN();
