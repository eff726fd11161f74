// Speed of a whole night of the module on the embedded host, in accounts per second: the first
// night of a demo BBS of N generated accounts (letters sent, ledger entries written), and the
// night after it, when the ledger holds back every user who is still due.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "frame/module_reset.h"
#include "frame/startup.h"
#include "sysop/bbs_import.h"
#include "sysop/demo_accounts.h"
#include "runtime/mail_store.h"
#include "sysop/night_report.h"
#include "sysop/preview.h"
#include "runtime/runtime.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;

const fs::path demo_directory = fs::path(ZANTOK_SOURCE_DIR) / "examples" / "demo-bbs";

RuntimeOptions night_options(const fs::path& directory) {
    RuntimeOptions options;
    options.directory = directory;
    options.date = "2026-12-22";
    options.time = "03:00:00";
    return options;
}

// The runtime on a BBS with the static module started on it, as the host does at start-up.
class StartedBbs {
  public:
    explicit StartedBbs(const fs::path& directory) : runtime_(night_options(directory)) {
        reset_module_to_loaded();
        runtime_.start_module(&_INIT__ZANTOK);
    }
    ~StartedBbs() {
        try {
            if (runtime_.module_running())
                runtime_.shutdown_module();
        } catch (const std::exception&) {
            // A failed shutdown says nothing about the night that was timed.
        }
        bind_module_host(nullptr);
    }
    StartedBbs(const StartedBbs&) = delete;
    StartedBbs& operator=(const StartedBbs&) = delete;
    Runtime& runtime() { return runtime_; }

  private:
    Runtime runtime_;
};

// copy_file leaves the copy's pages dirty, and the night's commit would otherwise pay for
// writing them back when it syncs mail.dat or zantok.dat.
void sync_files(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory)) {
        int fd = ::open(entry.path().c_str(), O_RDONLY);
        if (fd < 0)
            throw std::runtime_error("cannot open " + entry.path().string());
        int synced = ::fsync(fd);
        ::close(fd);
        if (synced != 0)
            throw std::runtime_error("cannot sync " + entry.path().string());
    }
}

// The demo's prompt file (option 11 false), module description and letter files, its classes
// and count generated accounts; mail.dat exists already, as on a BBS that has been running.
void lay_out_bbs(const fs::path& directory, int64_t count) {
    copy_bbs_files(demo_directory, directory, {"ZANTOK.MCV", "ZANTOK.MDF"}, {".LOW"});
    Runtime runtime(night_options(directory));
    import_classes(runtime, demo_directory / "classes.csv");
    generate_accounts(runtime, count, 1);
    runtime.mail().open();
}

struct NightCounts {
    int64_t accounts_read = 0;
    int64_t letters = 0;
    int64_t held_back = 0;
    int64_t ledger_added = 0;
    int64_t ledger_removed = 0;
};

NightCounts counts_of(const NightReport& report) {
    return {report.accounts_read, static_cast<int64_t>(report.letters.size()),
            static_cast<int64_t>(report.held_back.size()),
            static_cast<int64_t>(report.ledger_added.size()),
            static_cast<int64_t>(report.ledger_removed.size())};
}

// A BBS as it stands before the night that is timed, built once for each count and kind.
struct PristineBbs {
    ScratchDirectory root;
    fs::path directory;
    NightCounts night_before;  // of the night that filled the ledger, when one ran
};

const PristineBbs& pristine_bbs(int64_t count, bool ledger_full) {
    static std::map<std::pair<int64_t, bool>, std::unique_ptr<PristineBbs>> built;
    auto& slot = built[{count, ledger_full}];
    if (!slot) {
        auto bbs = std::make_unique<PristineBbs>();
        bbs->directory = bbs->root.path() / "bbs";
        fs::create_directory(bbs->directory);
        if (!ledger_full) {
            lay_out_bbs(bbs->directory, count);
        } else {
            copy_bbs_files(pristine_bbs(count, false).directory, bbs->directory);
            StartedBbs started(bbs->directory);
            bbs->night_before = counts_of(run_night(started.runtime()));
        }
        slot = std::move(bbs);
    }
    return *slot;
}

// Each iteration runs on a fresh copy of the pristine BBS, made while the clock is stopped, and
// only run_night is timed. Setting option 11 to true would avoid the copy, but it would time
// another night than the one a sysop gets by default, and even then each night would add its
// letters to mail.dat and its lines to ZANTOK.LOG, so no two iterations would start alike.
void time_nights(benchmark::State& state, bool ledger_full) {
    const int64_t count = state.range(0);
    const PristineBbs* pristine = nullptr;
    try {
        pristine = &pristine_bbs(count, ledger_full);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    ScratchDirectory work;
    const fs::path directory = work.path() / "bbs";
    NightReport report;
    NightCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(directory);
        fs::create_directory(directory);
        copy_bbs_files(pristine->directory, directory);
        sync_files(directory);
        auto bbs = std::make_unique<StartedBbs>(directory);
        state.ResumeTiming();
        report = run_night(bbs->runtime());
        state.PauseTiming();
        counts = counts_of(report);
        report = NightReport{};
        bbs.reset();
        state.ResumeTiming();
    }
    if (counts.accounts_read != count) {
        state.SkipWithError("the night did not read every account");
        return;
    }
    if (ledger_full && (counts.letters != 0 || counts.ledger_added != 0 ||
                        counts.held_back != pristine->night_before.ledger_added)) {
        state.SkipWithError("the ledger did not hold back every user warned the night before");
        return;
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["letters"] = static_cast<double>(counts.letters);
    state.counters["held_back"] = static_cast<double>(counts.held_back);
    state.counters["ledger_added"] = static_cast<double>(counts.ledger_added);
    state.counters["ledger_removed"] = static_cast<double>(counts.ledger_removed);
}

// Option 11 false on a BBS with an empty ledger: every due user gets a letter and an entry.
void BM_FirstNight(benchmark::State& state) {
    time_nights(state, false);
}
BENCHMARK(BM_FirstNight)
    ->ArgName("accounts")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Option 11 false, the night after: every due user's entry holds the letter back.
void BM_HeldBackNight(benchmark::State& state) {
    time_nights(state, true);
}
BENCHMARK(BM_HeldBackNight)
    ->ArgName("accounts")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zantok

BENCHMARK_MAIN();
