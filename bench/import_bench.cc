// The import of a large CSV of accounts: `zantok accounts import` of the same rows in key order
// and in random order, each timed against `sqlite3 .import` of those rows into a table with the
// same key, alternately and several times; then the peak memory of the shuffled import at the
// full size and at a tenth of it, which stays the same when the import's room does not grow with
// the file.
//
// A plain program rather than Google Benchmark: every sample is a child process (the command as
// a sysop runs it, on a fresh copy of a board that holds the classes only), and what matters is
// the median of each and the ratio between two programs run side by side in the same minute.
//
//   import_bench [--accounts N] [--runs N] [--zantok PATH]
//
// --accounts (or ZANTOK_BENCH_ACCOUNTS) sets the rows of the file, 1000000 by default. --runs (or
// ZANTOK_BENCH_RUNS), 3 by default, sets how many times each import is timed. --zantok runs
// another build of the command (say, one from before a change) in place of the one built beside
// this program. The scratch directory lies under $TMPDIR and needs about four times the CSV.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/bench_settings.h"
#include "bench/support/child_run.h"
#include "bench/support/figure_text.h"
#include "bench/support/machine.h"
#include "bench/support/samples.h"
#include "sysop/preview.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

using Settings = CommandBenchSettings;

Settings read_settings(int argc, char** argv) {
    return read_command_bench_settings(
        argc, argv, {.accounts = 1000000, .runs = 3, .zantok = ZANTOK_BINARY}, 10, false);
}

const char* const class_names[] = {"GOLD", "SILVER", "BRONZE", "GUEST"};

// Zero-padded, so that the order of the numbers is the order of the keys.
std::string user_id(int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "USER%07lld", static_cast<long long>(number));
    return text;
}

// The accounts file: the header, then account number i of the board for each i of order.
void write_accounts_csv(const fs::path& file, const std::vector<int64_t>& order) {
    std::ofstream out(file, std::ios::binary);
    out << "user_id,real_name,class,days_left,credits,keys,time_today\n";
    for (int64_t i : order)
        out << user_id(i) << ",Caller " << i << "," << class_names[i % 4] << "," << i % 366 << ","
            << (i * 37) % 100000 - 500 << "," << (i % 3 == 0 ? "A B" : "") << "," << i % 7200
            << "\n";
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

void write_classes_csv(const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    out << "name,class_days,credit_bit,call_limit,day_limit,keys\n";
    for (const char* name : class_names) out << name << ",30,1,60,120,\n";
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// The yardstick's table: the account columns, keyed by the user-id as the keyed files key it.
constexpr const char* sqlite_table =
    "CREATE TABLE accounts(user_id TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, real_name TEXT, "
    "class TEXT, days_left INTEGER, credits INTEGER, keys TEXT, time_today INTEGER) "
    "WITHOUT ROWID";

class Workshop {
  public:
    explicit Workshop(Settings settings) : settings_(std::move(settings)) {
        fs::create_directories(output());
        fs::create_directories(child_temporary());
    }

    const Settings& settings() const { return settings_; }
    fs::path root() const { return root_.path(); }
    fs::path pristine_board() const { return root() / "pristine"; }
    fs::path work_board() const { return root() / "work" / "bbs"; }
    fs::path work_database() const { return root() / "work" / "plain.db"; }
    fs::path child_temporary() const { return root() / "work" / "tmp"; }
    fs::path output() const { return root() / "out"; }

    ChildCommand command(const std::string& name, std::vector<std::string> words) const {
        ChildCommand command;
        command.words = std::move(words);
        command.standard_output = output() / (name + ".out");
        command.standard_error = output() / (name + ".err");
        command.environment = {{"TMPDIR", child_temporary().string()}};
        return command;
    }
    ChildCommand zantok(const std::string& name, std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), settings_.zantok.string());
        return command(name, std::move(arguments));
    }

    // An empty board that holds the classes, the one every import starts from.
    void lay_out() const {
        run_child_to_success(zantok("init", {"init", "--empty", pristine_board().string()}));
        const fs::path classes = root() / "classes.csv";
        write_classes_csv(classes);
        run_child_to_success(zantok("classes", {"classes", "import", classes.string(), "--dir",
                                                pristine_board().string()}));
    }

    // With watch_disk, the disk taken in $TMPDIR meanwhile is sampled (not while timed).
    ChildRun import_with_zantok(const fs::path& csv, int64_t rows, bool watch_disk = false) const {
        fs::remove_all(work_board());
        fs::copy(pristine_board(), work_board(), fs::copy_options::recursive);
        ChildCommand import = zantok("accounts-import", {"accounts", "import", csv.string(),
                                                         "--dir", work_board().string()});
        if (watch_disk)
            import.watched_directories = {child_temporary()};
        ChildRun run = run_child_to_success(import);
        std::ifstream said(import.standard_output);
        std::string line;
        std::getline(said, line);
        const std::string count = std::to_string(rows);
        std::string expected = " ";
        expected.append(count)
            .append(" accounts imported (")
            .append(count)
            .append(" added, 0 replaced)");
        if (line.find(expected) == std::string::npos)
            throw std::runtime_error("the import said \"" + line + "\"; expected \"" + expected +
                                     "\"");
        return run;
    }

    ChildRun import_with_sqlite(const fs::path& csv) const {
        fs::remove(work_database());
        return run_child_to_success(command(
            "sqlite3-import", {"/usr/bin/sqlite3", "-cmd", sqlite_table, work_database().string(),
                               ".import --csv --skip 1 " + csv.string() + " accounts"}));
    }

  private:
    Settings settings_;
    ScratchDirectory root_;
};

std::string mebibytes_text(int64_t kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

struct Timed {
    Samples zantok, sqlite, ratios;
    int64_t zantok_peak_kib = 0;
    int64_t sqlite_peak_kib = 0;
};

// Each run imports with zantok and with sqlite3 one after the other, so that other work on the
// machine slows both alike; the ratio is taken run by run.
Timed time_imports(const Workshop& shop, const fs::path& csv, int64_t rows) {
    Timed timed;
    for (int run = 0; run < shop.settings().runs; ++run) {
        const ChildRun zantok = shop.import_with_zantok(csv, rows);
        const ChildRun sqlite = shop.import_with_sqlite(csv);
        timed.zantok.add(zantok.wall_seconds);
        timed.sqlite.add(sqlite.wall_seconds);
        timed.ratios.add(zantok.wall_seconds / sqlite.wall_seconds);
        timed.zantok_peak_kib = std::max(timed.zantok_peak_kib, zantok.peak_rss_kib);
        timed.sqlite_peak_kib = std::max(timed.sqlite_peak_kib, sqlite.peak_rss_kib);
    }
    return timed;
}

void print_timed(const char* order, const Timed& timed) {
    std::cout << order << ":\n"
              << "  zantok accounts import  " << seconds_range_text(timed.zantok) << ", peak "
              << mebibytes_text(timed.zantok_peak_kib) << "\n"
              << "  sqlite3 .import         " << seconds_range_text(timed.sqlite) << ", peak "
              << mebibytes_text(timed.sqlite_peak_kib) << "\n"
              << "  zantok over sqlite3     " << ratio_range_text(timed.ratios) << "\n";
}

std::vector<int64_t> in_key_order(int64_t rows) {
    std::vector<int64_t> order(static_cast<size_t>(rows));
    std::iota(order.begin(), order.end(), int64_t{1});
    return order;
}

std::vector<int64_t> shuffled(int64_t rows) {
    std::vector<int64_t> order = in_key_order(rows);
    std::shuffle(order.begin(), order.end(), std::mt19937_64(20270104));
    return order;
}

void run_bench(const Settings& settings) {
    Workshop shop(settings);
    const int64_t rows = settings.accounts;
    std::cerr << "import_bench: writing " << rows << " rows in key order and shuffled under "
              << shop.root() << "\n";
    const fs::path sorted_csv = shop.root() / "sorted.csv";
    const fs::path shuffled_csv = shop.root() / "shuffled.csv";
    const fs::path small_csv = shop.root() / "shuffled-tenth.csv";
    write_accounts_csv(sorted_csv, in_key_order(rows));
    write_accounts_csv(shuffled_csv, shuffled(rows));
    write_accounts_csv(small_csv, shuffled(rows / 10));
    shop.lay_out();

    std::cerr << "import_bench: timing " << settings.runs << " runs of each\n";
    const Timed sorted = time_imports(shop, sorted_csv, rows);
    const Timed random = time_imports(shop, shuffled_csv, rows);
    const ChildRun tenth = shop.import_with_zantok(small_csv, rows / 10);
    const ChildRun watched = shop.import_with_zantok(shuffled_csv, rows, true);

    std::cout << "import_bench: " << rows << " accounts, " << settings.runs
              << " runs each (median, range)\n"
              << "machine: " << machine_description() << "\n";
    print_timed("in key order", sorted);
    print_timed("in random order", random);
    std::cout << "peak memory of the shuffled import: " << mebibytes_text(random.zantok_peak_kib)
              << " at " << rows << " rows, " << mebibytes_text(tenth.peak_rss_kib) << " at "
              << rows / 10 << " rows\n"
              << "scratch disk of the shuffled import: "
              << mebibytes_text(watched.peak_disk_growth_bytes / 1024) << " in $TMPDIR, beside "
              << mebibytes_text(static_cast<int64_t>(fs::file_size(shuffled_csv)) / 1024)
              << " of CSV\n";
}

}  // namespace
}  // namespace zantok::bench

int main(int argc, char** argv) {
    try {
        zantok::bench::run_bench(zantok::bench::read_settings(argc, argv));
        return 0;
    } catch (const zantok::bench::UsageError& error) {
        std::cerr << "import_bench: " << error.what() << "\n"
                  << "usage: import_bench [--accounts N] [--runs N] [--zantok PATH]\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "import_bench: " << error.what() << "\n";
        return 1;
    }
}
