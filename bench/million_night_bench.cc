// The night at a million accounts: the first and the steady night of `zantok nightly`, timed
// against two blocks of SQL over a plain copy of the data, alternately and several times: the
// whole night (the same letters, ledger and delivery log, checked against the night's after every
// run) and the plain reconcile (the decisions alone, a fixed letter); then the peak memory and
// scratch disk of each kind of night (first, steady, --json, --dry-run) at two sizes.
//
// A plain program rather than Google Benchmark: every sample is a child process on a fresh copy
// of a large BBS, the copy untimed, a handful of runs each, and what matters is the median of
// each and the ratio between two programs run side by side in the same minute, with the peak
// memory wait4 reports for each child. Google Benchmark's iteration counts, paused timers and
// per-benchmark reports would hide that rather than show it.
//
//   million_night_bench [--accounts N] [--runs N] [--zantok PATH] [--no-memory]
//
// --accounts (or ZANTOK_BENCH_ACCOUNTS) sets the size of the timed BBS, 1000000 by default;
// memory and disk are measured at it and at a tenth of it (--no-memory leaves them out). --runs
// (or ZANTOK_BENCH_RUNS), 5 by default, sets how many times each night is timed. --zantok runs
// another build of the command (say, one from before a change) in place of the one built beside
// this program. The scratch directory lies under $TMPDIR and needs about three times the BBS.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/bench_settings.h"
#include "bench/support/child_run.h"
#include "bench/support/figure_text.h"
#include "bench/support/machine.h"
#include "bench/support/night_comparison.h"
#include "bench/support/night_output.h"
#include "bench/support/odd_board.h"
#include "bench/support/samples.h"
#include "bench/support/sql_block.h"
#include "bench/support/whole_night_block.h"
#include "sysop/preview.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* night_date = "2026-12-22";
constexpr const char* night_time = "03:00:00";

using Settings = CommandBenchSettings;

Settings read_settings(int argc, char** argv) {
    return read_command_bench_settings(
        argc, argv, {.accounts = 1000000, .runs = 5, .zantok = ZANTOK_BINARY}, 1, true);
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string mebibytes_text(double bytes) {
    char text[32];
    if (bytes < 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.0f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

// Today's local date and time, "2026-12-22 03:00".
std::string local_moment() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&now, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// The commit the default command was built from, as git describes the source tree.
std::string source_commit() {
    const std::string command =
        std::string("git -C '") + ZANTOK_SOURCE_DIR + "' describe --always --dirty 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "unknown";
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = got ? line : "unknown";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A fresh copy is synced, so that no night pays for writing back the copy's pages.
void sync_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + file.string() + " to sync it");
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0)
        throw std::runtime_error("cannot sync " + file.string());
}

void sync_directory_files(const fs::path& directory) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.is_regular_file())
            sync_file(entry.path());
}

// The scratch root: the pristine boards, the copies each run works on and the children's output.
class Workshop {
  public:
    explicit Workshop(Settings settings) : settings_(std::move(settings)) {
        fs::create_directories(work_bbs());
        fs::create_directories(child_temporary());
        fs::create_directories(output());
    }

    const Settings& settings() const { return settings_; }
    fs::path root() const { return root_.path(); }
    fs::path work_bbs() const { return root() / "work" / "bbs"; }
    fs::path work_plain() const { return root() / "work" / "plain.db"; }
    fs::path work_whole() const { return root() / "work" / "whole.db"; }
    // The delivery log the whole-night block appends to, beside its copy.
    fs::path work_whole_log() const { return root() / "work" / "whole-ZANTOK.LOG"; }
    // The children's $TMPDIR, watched during a preview for the disk it takes.
    fs::path child_temporary() const { return root() / "work" / "tmp"; }
    fs::path output() const { return root() / "out"; }

    ChildCommand zantok(const std::string& name, std::vector<std::string> arguments) const {
        ChildCommand command;
        command.words.push_back(settings_.zantok.string());
        command.words.insert(command.words.end(), arguments.begin(), arguments.end());
        command.standard_output = output() / (name + ".out");
        command.standard_error = output() / (name + ".err");
        command.environment = {{"TMPDIR", child_temporary().string()}};
        return command;
    }

    // The board the next night runs on: a fresh copy of pristine, synced.
    void copy_board(const fs::path& pristine) const {
        fs::remove_all(work_bbs());
        fs::create_directories(work_bbs());
        copy_bbs_files(pristine, work_bbs());
        sync_directory_files(work_bbs());
    }
    void copy_plain(const fs::path& pristine) const {
        fs::remove(work_plain());
        fs::copy_file(pristine, work_plain());
        sync_file(work_plain());
    }
    // The whole-night block's copy, and its log as the board's ZANTOK.LOG is before a night.
    void copy_whole(const fs::path& pristine, const fs::path& pristine_bbs) const {
        fs::remove(work_whole());
        fs::copy_file(pristine, work_whole());
        sync_file(work_whole());
        fs::remove(work_whole_log());
        if (fs::exists(pristine_bbs / "ZANTOK.LOG")) {
            fs::copy_file(pristine_bbs / "ZANTOK.LOG", work_whole_log());
            sync_file(work_whole_log());
        }
    }

  private:
    Settings settings_;
    ScratchDirectory root_;
};

// A BBS as zantok init lays it out with generated accounts, and when asked the plain copies of
// its data that the SQL blocks run over, all kept as they are.
struct PristineBoard {
    int64_t accounts = 0;
    fs::path bbs;
    fs::path plain;  // the plain reconcile's; empty when none was made
    fs::path whole;  // the whole-night block's; empty when none was made
    double layout_seconds = 0;
};

// With copies, the SQL blocks' copies are made too. The board is named by kind and size; alter,
// when given, changes it before its data is copied.
PristineBoard lay_out(const Workshop& shop, int64_t accounts, bool with_copies,
                      const std::string& kind = "",
                      const std::function<void(const fs::path&)>& alter = {}) {
    PristineBoard board;
    board.accounts = accounts;
    const std::string name = kind + std::to_string(accounts);
    board.bbs = shop.root() / ("bbs-" + name);
    std::cerr << "million_night_bench: laying out " << accounts << " accounts in " << board.bbs
              << "\n";
    board.layout_seconds =
        run_child_to_success(shop.zantok("init-" + name, {"init", board.bbs.string(), "--accounts",
                                                          std::to_string(accounts)}))
            .wall_seconds;
    if (alter)
        alter(board.bbs);
    if (with_copies) {
        const fs::path accounts_csv = shop.root() / ("accounts-" + name + ".csv");
        const fs::path classes_csv = shop.root() / ("classes-" + name + ".csv");
        run_child_to_success(
            shop.zantok("accounts-export", {"accounts", "export", "--dir", board.bbs.string(),
                                            "--output", accounts_csv.string()}));
        run_child_to_success(shop.zantok(
            "classes-export",
            {"classes", "export", "--dir", board.bbs.string(), "--output", classes_csv.string()}));
        board.plain = shop.root() / ("plain-" + name + ".db");
        load_plain_copy(accounts_csv, classes_csv, board.plain);
        board.whole = shop.root() / ("whole-" + name + ".db");
        load_whole_night_copy(board.bbs, accounts_csv, classes_csv, night_date, night_time,
                              board.whole);
        fs::remove(accounts_csv);
        fs::remove(classes_csv);
    }
    return board;
}

enum class Night { first, steady, first_json, first_dry_run };

const char* night_name(Night night) {
    switch (night) {
        case Night::first:
            return "first night";
        case Night::steady:
            return "steady night (all due held back)";
        case Night::first_json:
            return "first night, --json";
        case Night::first_dry_run:
            return "first night, --dry-run";
    }
    return "";
}

struct ZantokNight {
    ChildRun run;
    std::optional<NightOutput> output;  // none for --json
};

// zantok nightly on the work board: the first night is run on a fresh copy, the steady one on
// what the night before left, --again overriding the one-night-per-date rule. With watch_disk,
// the disk the night takes outside the BBS is sampled ($TMPDIR and the files it holds open
// unnamed), and for a preview the BBS's own growth too, since a preview should leave it as it is.
ZantokNight run_zantok_night(const Workshop& shop, Night night, bool watch_disk) {
    std::vector<std::string> arguments = {
        "nightly", "--dir", shop.work_bbs().string(), "--date", night_date, "--time", night_time};
    if (night == Night::steady)
        arguments.push_back("--again");
    if (night == Night::first_json)
        arguments.push_back("--json");
    if (night == Night::first_dry_run)
        arguments.push_back("--dry-run");
    ChildCommand command = shop.zantok("nightly", arguments);
    if (watch_disk)
        command.watched_directories = {shop.child_temporary()};
    if (watch_disk && night == Night::first_dry_run)
        command.watched_directories.push_back(shop.work_bbs());
    ZantokNight result;
    result.run = run_child_to_success(command);
    if (night != Night::first_json)
        result.output = read_night_output(command.standard_output);
    return result;
}

void check(bool holds, const std::string& what) {
    if (!holds)
        throw std::runtime_error("the nights are not what the benchmark means to time: " + what);
}

struct TimedFigures {
    Samples zantok_first, zantok_steady, zantok_dry_run;
    Samples whole_first, whole_steady, plain_first, plain_steady;
    // Each run's night over each block run beside it: other work on the machine slows both
    // alike, so these swing less than the ratio of the medians.
    Samples whole_first_ratios, whole_steady_ratios, plain_first_ratios, plain_steady_ratios;
    NightOutput first, steady;
    int64_t whole_letters = 0;
    int64_t plain_letters = 0;
    int64_t peak_dry_run_disk_bytes = 0;
};

constexpr int64_t odd_board_accounts = 20000;

// Before anything is timed: the whole-night block does the night's work on the odd board, where
// the generated board's data would not tell it from a block that gets those cases wrong (classes
// without a record, letter files and texts with control characters and CR LF, flagged letters).
void prove_on_odd_board(const Workshop& shop) {
    const PristineBoard board = lay_out(shop, odd_board_accounts, true, "odd-",
                                        [](const fs::path& bbs) { make_board_odd(bbs); });
    shop.copy_board(board.bbs);
    shop.copy_whole(board.whole, board.bbs);
    const ZantokNight first = run_zantok_night(shop, Night::first, false);
    const WholeSqlNight whole_first =
        run_whole_night_block(shop.work_whole(), shop.work_whole_log());
    check_same_night(shop.work_bbs(), shop.work_whole(), shop.work_whole_log());
    const ZantokNight steady = run_zantok_night(shop, Night::steady, false);
    run_whole_night_block(shop.work_whole(), shop.work_whole_log());
    check_same_night(shop.work_bbs(), shop.work_whole(), shop.work_whole_log());
    check(first.output->letters > 0 && whole_first.letters_added == first.output->letters &&
              steady.output->held_back == first.output->letters,
          "the odd board's nights were not a first and a steady one");
    std::cerr << "million_night_bench: on the odd board the whole-night block gave the night's "
              << first.output->letters << " letters, its ledger and its ZANTOK.LOG\n";
    fs::remove_all(board.bbs);
    fs::remove(board.plain);
    fs::remove(board.whole);
}

TimedFigures time_nights(const Workshop& shop, const PristineBoard& board) {
    TimedFigures figures;
    for (int run = 1; run <= shop.settings().runs; ++run) {
        shop.copy_board(board.bbs);
        shop.copy_plain(board.plain);
        shop.copy_whole(board.whole, board.bbs);
        const ZantokNight first = run_zantok_night(shop, Night::first, false);
        const WholeSqlNight whole_first =
            run_whole_night_block(shop.work_whole(), shop.work_whole_log());
        const SqlNight sql_first = run_sql_block(shop.work_plain());
        check_same_night(shop.work_bbs(), shop.work_whole(), shop.work_whole_log());
        const ZantokNight steady = run_zantok_night(shop, Night::steady, false);
        const WholeSqlNight whole_steady =
            run_whole_night_block(shop.work_whole(), shop.work_whole_log());
        const SqlNight sql_steady = run_sql_block(shop.work_plain());
        check_same_night(shop.work_bbs(), shop.work_whole(), shop.work_whole_log());
        shop.copy_board(board.bbs);
        const ZantokNight dry_run = run_zantok_night(shop, Night::first_dry_run, true);

        check(first.output->letters > 0, "the first night sent no letter");
        check(steady.output->letters == 0, "the steady night sent letters");
        check(steady.output->held_back == first.output->letters,
              "the steady night did not hold back every user the first night warned");
        check(dry_run.output->letters == first.output->letters,
              "the preview would send other letters than the first night sent");
        check(sql_first.letters_added > 0 && sql_steady.letters_added == 0 &&
                  sql_steady.ledger_entries == sql_first.ledger_entries,
              "the plain reconcile's second run was not a steady night");
        check(whole_first.letters_added == first.output->letters &&
                  whole_steady.letters_added == 0 &&
                  whole_steady.ledger_entries == whole_first.ledger_entries,
              "the whole-night block's runs were not the first and the steady night");

        figures.zantok_first.add(first.run.wall_seconds);
        figures.zantok_steady.add(steady.run.wall_seconds);
        figures.zantok_dry_run.add(dry_run.run.wall_seconds);
        figures.whole_first.add(whole_first.wall_seconds);
        figures.whole_steady.add(whole_steady.wall_seconds);
        figures.plain_first.add(sql_first.wall_seconds);
        figures.plain_steady.add(sql_steady.wall_seconds);
        figures.whole_first_ratios.add(first.run.wall_seconds / whole_first.wall_seconds);
        figures.whole_steady_ratios.add(steady.run.wall_seconds / whole_steady.wall_seconds);
        figures.plain_first_ratios.add(first.run.wall_seconds / sql_first.wall_seconds);
        figures.plain_steady_ratios.add(steady.run.wall_seconds / sql_steady.wall_seconds);
        figures.first = *first.output;
        figures.steady = *steady.output;
        figures.whole_letters = whole_first.letters_added;
        figures.plain_letters = sql_first.letters_added;
        figures.peak_dry_run_disk_bytes =
            std::max(figures.peak_dry_run_disk_bytes, dry_run.run.peak_disk_growth_bytes);
        std::cerr << "million_night_bench: run " << run << "/" << shop.settings().runs
                  << ": first night " << seconds_text(first.run.wall_seconds) << " (whole "
                  << seconds_text(whole_first.wall_seconds) << ", plain "
                  << seconds_text(sql_first.wall_seconds) << "), steady night "
                  << seconds_text(steady.run.wall_seconds) << " (whole "
                  << seconds_text(whole_steady.wall_seconds) << ", plain "
                  << seconds_text(sql_steady.wall_seconds) << "), --dry-run "
                  << seconds_text(dry_run.run.wall_seconds) << "\n";
    }
    return figures;
}

const std::vector<Night> every_night = {Night::first, Night::steady, Night::first_json,
                                        Night::first_dry_run};

struct NightFootprint {
    int64_t peak_rss_kib = 0;
    int64_t peak_scratch_bytes = 0;
};

// The peak resident memory and scratch disk of each kind of night, in the order of every_night.
std::vector<NightFootprint> measure_footprints(const Workshop& shop, const PristineBoard& board) {
    std::vector<NightFootprint> footprints;
    for (Night night : every_night) {
        if (night != Night::steady)
            shop.copy_board(board.bbs);
        const ChildRun run = run_zantok_night(shop, night, true).run;
        footprints.push_back({run.peak_rss_kib, run.peak_disk_growth_bytes});
        std::cerr << "million_night_bench: " << board.accounts << " accounts, " << night_name(night)
                  << ": peak RSS " << mebibytes_text(static_cast<double>(run.peak_rss_kib) * 1024)
                  << ", scratch disk "
                  << mebibytes_text(static_cast<double>(run.peak_disk_growth_bytes)) << "\n";
    }
    return footprints;
}

void print_timed(std::ostream& out, const PristineBoard& board, const TimedFigures& figures,
                 int runs) {
    const auto ratio = [](const Samples& night, const Samples& block) {
        return ratio_text(night.median() / block.median());
    };
    out << "\n"
        << board.accounts << " generated accounts (laid out by zantok init in "
        << seconds_text(board.layout_seconds) << "), " << figures.first.accounts_read
        << " accounts read each night; median of " << runs << (runs == 1 ? " run" : " runs")
        << " (lowest–highest). The whole-night block gave the night's letters, ledger and "
           "ZANTOK.LOG after every run:\n\n";
    out << "| | zantok nightly | the whole night in SQL | zantok / whole | the plain reconcile | "
           "zantok / plain |\n|---|---|---|---|---|---|\n";
    out << "| first night | " << seconds_range_text(figures.zantok_first) << ", "
        << figures.first.letters << " letters | " << seconds_range_text(figures.whole_first) << ", "
        << figures.whole_letters << " letters | "
        << ratio(figures.zantok_first, figures.whole_first) << " | "
        << seconds_range_text(figures.plain_first) << ", " << figures.plain_letters << " letters | "
        << ratio(figures.zantok_first, figures.plain_first) << " |\n";
    out << "| steady night (all due held back) | " << seconds_range_text(figures.zantok_steady)
        << ", " << figures.steady.held_back << " held back | "
        << seconds_range_text(figures.whole_steady) << " | "
        << ratio(figures.zantok_steady, figures.whole_steady) << " | "
        << seconds_range_text(figures.plain_steady) << " | "
        << ratio(figures.zantok_steady, figures.plain_steady) << " |\n";
    out << "| first night, --dry-run | " << seconds_range_text(figures.zantok_dry_run) << ", "
        << ratio(figures.zantok_dry_run, figures.zantok_first) << " the first night; at most "
        << mebibytes_text(static_cast<double>(figures.peak_dry_run_disk_bytes))
        << " more disk | | | | |\n";
    out << "\nEach run's night over the block run beside it, median (lowest–highest):\n"
        << "against the whole night, first night " << ratio_range_text(figures.whole_first_ratios)
        << ", steady night " << ratio_range_text(figures.whole_steady_ratios) << ";\n"
        << "against the plain reconcile, first night "
        << ratio_range_text(figures.plain_first_ratios) << ", steady night "
        << ratio_range_text(figures.plain_steady_ratios) << ".\n";
    if (figures.plain_letters != figures.first.letters)
        out << "\nThe plain reconcile's letters include the due holders of the exemption key, "
               "whom the module skips.\n";
}

// One table of a figure of each night at each size, and the ratio of the last size to the first.
void print_footprint_table(std::ostream& out, const std::string& title,
                           const std::vector<PristineBoard>& boards,
                           const std::vector<std::vector<NightFootprint>>& footprints,
                           int64_t NightFootprint::*figure, double unit_bytes) {
    const bool two = boards.size() == 2;
    out << "\n" << title << ":\n\n|";
    for (const PristineBoard& board : boards) out << " | " << board.accounts << " accounts";
    if (two)
        out << " | " << boards[1].accounts << " / " << boards[0].accounts;
    out << " |\n|---";
    for (size_t i = 0; i < boards.size() + (two ? 1 : 0); ++i) out << "|---";
    out << "|\n";
    for (size_t night = 0; night < every_night.size(); ++night) {
        out << "| " << night_name(every_night[night]);
        for (size_t board = 0; board < boards.size(); ++board)
            out << " | "
                << mebibytes_text(static_cast<double>(footprints[board][night].*figure) *
                                  unit_bytes);
        if (two) {
            const int64_t small = footprints[0][night].*figure;
            const int64_t large = footprints[1][night].*figure;
            out << " | "
                << (small > 0 ? ratio_text(static_cast<double>(large) / static_cast<double>(small))
                              : "");
        }
        out << " |\n";
    }
}

void print_footprints(std::ostream& out, const std::vector<PristineBoard>& boards,
                      const std::vector<std::vector<NightFootprint>>& footprints) {
    print_footprint_table(out, "Peak RSS of zantok nightly", boards, footprints,
                          &NightFootprint::peak_rss_kib, 1024);
    print_footprint_table(out,
                          "Most scratch disk a night took at once ($TMPDIR and the files it "
                          "held open unnamed; for --dry-run also what the BBS grew by)",
                          boards, footprints, &NightFootprint::peak_scratch_bytes, 1);
}

// A child is spawned sharing this program's memory until it runs the command, and its peak RSS
// is then at least this program's: a night's figure at or below it is this program's own.
void print_own_peak(std::ostream& out, const std::vector<std::vector<NightFootprint>>& footprints) {
    rusage own{};
    ::getrusage(RUSAGE_SELF, &own);
    int64_t least_night = 0;
    for (const auto& size : footprints)
        for (const NightFootprint& night : size)
            if (least_night == 0 || night.peak_rss_kib < least_night)
                least_night = night.peak_rss_kib;
    out << "\nThe benchmark's own peak RSS: "
        << mebibytes_text(static_cast<double>(own.ru_maxrss) * 1024) << "\n";
    if (own.ru_maxrss >= least_night)
        out << "(at least a night's: the peak RSS shown for such a night is the benchmark's, "
               "not the night's)\n";
}

void run_bench(const Settings& settings) {
    Workshop shop(settings);
    const std::string zantok =
        settings.zantok == fs::path(ZANTOK_BINARY)
            ? settings.zantok.string() + ", built from the tree at " + source_commit()
            : settings.zantok.string();

    prove_on_odd_board(shop);
    const PristineBoard board = lay_out(shop, settings.accounts, true);
    const TimedFigures figures = time_nights(shop, board);

    std::vector<PristineBoard> memory_boards;
    std::vector<std::vector<NightFootprint>> footprints;
    if (settings.memory) {
        if (settings.accounts / 10 >= 1) {
            memory_boards.push_back(lay_out(shop, settings.accounts / 10, false));
            footprints.push_back(measure_footprints(shop, memory_boards.back()));
        }
        memory_boards.push_back(board);
        footprints.push_back(measure_footprints(shop, board));
    }

    std::cout << "# The night at " << settings.accounts << " accounts\n\n"
              << "Machine: " << machine_description() << "\n"
              << "zantok: " << zantok << "\n"
              << "Measured: " << local_moment() << "\n";
    print_timed(std::cout, board, figures, settings.runs);
    if (settings.memory) {
        print_footprints(std::cout, memory_boards, footprints);
        print_own_peak(std::cout, footprints);
    }
}

}  // namespace
}  // namespace zantok::bench

int main(int argc, char** argv) {
    try {
        zantok::bench::run_bench(zantok::bench::read_settings(argc, argv));
        return 0;
    } catch (const zantok::bench::UsageError& error) {
        std::cerr << "million_night_bench: " << error.what() << "\n"
                  << "usage: million_night_bench [--accounts N] [--runs N] [--zantok PATH] "
                     "[--no-memory]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "million_night_bench: " << error.what() << "\n";
        return 1;
    }
}
