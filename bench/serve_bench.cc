// 200 callers on the running board at once, over loopback, in two benchmarks.
//
// BM_TwoHundredCallers: each caller logs on, stays some host minutes on a fast clock while the
// minute monitor warns it, and says goodbye. Reported: whether every caller's warning came within
// its minute, whether every write-back was stored, and the server's peak resident memory.
//
// BM_EchoThroughTheNightAndAHeldAccountsFile: how long callers wait for the board while it has
// other work. On a board of 1,000,000 generated accounts (ZANTOK_BENCH_ACCOUNTS sets another
// number) the callers log on and sit at the menu, each typing a key every 50 ms (a letter, then
// its erase, so that nothing is ever entered) and timing the key's echo. The host clock starts a
// little before the night: reported are the longest and the median echo while the night runs,
// from the view's first event about the night to a few seconds after the last it says of the night
// or the new day (whose walk over every account comes after the night's end). Then another process
// holds the exclusive lock on accounts.dat for 3 s while the callers type on, one asks for the
// account screen (which stores what the call used) and a new caller sends an empty line at
// "User-id:": reported are the longest echo in those 3 s and how long each of the two waited for
// its answer. No figure is judged: the benchmark fails only when something does not happen at all
// (a caller not logged on, a key never echoed, the night not ending within two minutes).
//
// BM_LogonsPerSecond: 100 logons, 20 callers of 20 addresses at once, with the password checks'
// pool (0) and with one thread (1); reported are logons a second and the longest echo of a
// caller at the menu who types a key every 10 ms meanwhile (the loop's longest stall).
//
// BM_GuessingAtOneUser: 50 lines of 50 addresses guess at one user's password for a minute;
// reported are the guesses answered in it, and how long the real user waited for the menu from
// the address it had logged on from, another user meanwhile, and the real user from a new
// address once the guessers had hung up.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/caller_passwords.h"
#include "bench/support/child_run.h"
#include "bench/support/echo_typist.h"
#include "bench/support/held_exclusive_lock.h"
#include "bench/support/machine.h"
#include "bench/support/repeated_logons.h"
#include "bench/support/samples.h"
#include "bench/support/serve_child.h"
#include "bench/support/telnet_line.h"
#include "bench/support/view_night_events.h"
#include "runtime/credentials.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "sysop/preview.h"

namespace zantok {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::about_the_night;
using bench::EchoFigures;
using bench::EchoTypist;
using bench::ends_the_night;
using bench::night_failed;
using bench::ServeChild;
using bench::tells_the_night;
using bench::TelnetLine;

constexpr int callers = 200;
const fs::path demo_directory = fs::path(ZANTOK_SOURCE_DIR) / "examples" / "demo-bbs";

// Set when a benchmark could not measure what it meant to; the program then exits 1, so that
// make bench stops.
bool a_benchmark_failed = false;

void fail(benchmark::State& state, const char* benchmark, const std::string& why) {
    std::cerr << "serve_bench: " << benchmark << ": " << why << "\n";
    state.SkipWithError(why.c_str());
    a_benchmark_failed = true;
}

// Callers are numbered from 1, so the ids run from CALLER001 to CALLER200, nine characters in a
// buffer of 16.
std::string user_id(int caller) {
    char text[16];
    std::snprintf(text, sizeof text, "CALLER%03d", caller);
    return text;
}

// Worked out from the number alone, so the set-up and the caller that logs on agree without a
// shared table: caller 2 gets pass-15838.
std::string password(int caller) {
    return "pass-" + std::to_string(caller * 7919);
}

std::vector<bench::CallerPassword> caller_passwords() {
    std::vector<bench::CallerPassword> passwords;
    for (int i = 1; i <= callers; ++i) passwords.push_back({user_id(i), password(i)});
    return passwords;
}

// --- Two hundred callers warned each minute ---------------------------------------------------

constexpr int clock_rate = 30;  // host seconds per real second
constexpr int minutes_on_line = 3;
constexpr long callers_calling_at_once =
    8;  // warnings each caller waits for before it says goodbye
// Each caller has nine minutes left today under its class's 600, so the monitor (which warns
// from ten minutes down) warns it every minute from its logon on, and its time is not up before
// it leaves.
constexpr int32_t time_used_today = 591 * 60;
constexpr int32_t credits_at_start = 5000;
const std::string warning_text = "of your time today are left";

void lay_out_bbs(const fs::path& directory) {
    copy_bbs_files(demo_directory, directory, {"ZANTOK.MCV", "ZANTOK.MDF"}, {});
    RuntimeOptions options;
    options.directory = directory;
    Runtime runtime(options);
    KeyedStore& store = runtime.store();
    store.put(store.class_database(),
              encode_class({.name = "DAYLIM", .class_days = 30, .day_limit = 600}));
    for (int i = 1; i <= callers; ++i)
        store.put(store.account_database(), encode_account({.user_id = user_id(i),
                                                            .real_name = "Bench Caller",
                                                            .class_name = "DAYLIM",
                                                            .days_left = 30,
                                                            .credits = credits_at_start,
                                                            .time_today = time_used_today}));
    store.commit();
    bench::set_caller_passwords(directory, caller_passwords());
}

// The loopback address caller number calls from: one of its own, as callers of a real board
// have, since a board lets only two lines of one address be at its logon prompts at once.
std::string address_of_caller(int number) {
    return "127.1." + std::to_string(number / 250) + "." + std::to_string(number % 250 + 1);
}

// One caller's line, driven without blocking; telnet's commands are read past and not answered,
// so the server does not echo, and nothing of the protocol is needed beyond that.
struct Caller {
    // The steps are passed in this order. advance() moves a caller as far as leaving, and the
    // benchmark loop sets gone when the server closes the line.
    enum class Step { user_id, password, menu, on_line, leaving, gone };

    Caller(int number, uint16_t port)
        : number(number), line(port, TelnetLine::Echo::none, address_of_caller(number)) {}

    int number = 0;
    TelnetLine line;
    Step step = Step::user_id;
    int warnings = 0;
    Clock::time_point logged_on{};
    Clock::time_point last_warning{};
    double longest_wait = 0;  // real seconds from logon or a warning to the next warning

    void advance() {
        const auto now = Clock::now();
        switch (step) {
            case Step::user_id:
                if (line.take("User-id: ")) {
                    line.send(user_id(number) + "\r\n", user_id(number));
                    step = Step::password;
                }
                return;
            case Step::password:
                if (line.take("Password: ")) {
                    line.send(password(number) + "\r\n", user_id(number));
                    step = Step::menu;
                }
                return;
            case Step::menu:
                if (line.take("Your choice: ")) {
                    logged_on = last_warning = now;
                    step = Step::on_line;
                }
                [[fallthrough]];
            case Step::on_line:
                while (step == Step::on_line && line.take(warning_text)) {
                    longest_wait = std::max(
                        longest_wait, std::chrono::duration<double>(now - last_warning).count());
                    last_warning = now;
                    if (++warnings == minutes_on_line) {
                        line.send("g\r\n", user_id(number));
                        step = Step::leaving;
                    }
                }
                return;
            case Step::leaving:
            case Step::gone:
                return;
        }
    }
};

void two_hundred_callers(benchmark::State& state) {
    ScratchDirectory root;
    const fs::path directory = root.path() / "bbs";
    fs::create_directory(directory);
    lay_out_bbs(directory);

    for (auto _ : state) {
        // The host clock starts well before the night (at 03:00): a board started past its
        // night's time runs that night at once, and the new day after it forgets the time the
        // callers used today, which their warnings count down.
        ServeChild server(
            ZANTOK_BINARY, directory,
            {"--channels", std::to_string(callers), "--clock-rate", std::to_string(clock_rate),
             "--idle-minutes", "60", "--date", "2026-12-22", "--time", "00:10:00"});
        std::vector<Caller> lines;
        lines.reserve(callers);
        const auto started = Clock::now();
        const auto deadline = started + std::chrono::minutes(10);
        for (size_t gone = 0; gone < static_cast<size_t>(callers);) {
            if (Clock::now() > deadline)
                throw std::runtime_error("the callers did not all finish in ten minutes");
            // The callers call a few at a time, as many logons as the passwords' threads answer
            // well within the logon deadline, which the fast clock makes two real seconds.
            const auto logging_on = std::count_if(lines.begin(), lines.end(), [](const Caller& c) {
                return c.step == Caller::Step::user_id || c.step == Caller::Step::password ||
                       c.step == Caller::Step::menu;
            });
            for (auto calling = logging_on;
                 calling < callers_calling_at_once && lines.size() < static_cast<size_t>(callers);
                 ++calling)
                lines.emplace_back(static_cast<int>(lines.size()) + 1, server.port());
            std::vector<pollfd> ready;
            for (const Caller& caller : lines)
                ready.push_back(
                    {caller.step == Caller::Step::gone ? -1 : caller.line.socket(), POLLIN, 0});
            ready.push_back({server.view(), POLLIN, 0});
            ::poll(ready.data(), ready.size(), 1000);
            for (size_t i = 0; i < lines.size(); ++i) {
                Caller& caller = lines[i];
                if (caller.step == Caller::Step::gone ||
                    (ready[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                if (!caller.line.read()) {
                    if (caller.step != Caller::Step::leaving)
                        throw std::runtime_error(user_id(caller.number) + " was cut off");
                    caller.step = Caller::Step::gone;
                    caller.line.close();
                    ++gone;
                    continue;
                }
                caller.advance();
            }
            if (ready.back().revents & POLLIN)
                server.read_view();
        }
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        const auto [status, peak_kib] = server.stop();
        if (status != 0)
            throw std::runtime_error("the server ended with " + std::to_string(status));

        // A warning came within its minute when the wait for it, from the logon or the warning
        // before, was no longer than a host minute and the time of one run of the monitor.
        const double minute = 60.0 / clock_rate;
        int late = 0;
        double longest = 0;
        for (const Caller& caller : lines) {
            longest = std::max(longest, caller.longest_wait);
            if (caller.longest_wait > minute * 1.1)
                ++late;
        }
        // Every logoff of the view is stored: what the caller used is off its stored account.
        std::map<std::string, nlohmann::json> logoffs;
        for (const nlohmann::json& event : server.events)
            if (event["event"] == "logoff")
                logoffs[event["user"]] = event;
        RuntimeOptions options;
        options.directory = directory;
        Runtime runtime(options);
        int stored = 0;
        for (int i = 1; i <= callers; ++i) {
            auto record = runtime.store().find(runtime.store().account_database(), user_id(i));
            const auto found = logoffs.find(user_id(i));
            if (!record || found == logoffs.end())
                continue;
            const AccountFields account = decode_account(record->data());
            const int64_t seconds = found->second["seconds"];
            const int64_t charged = found->second["credits_charged"];
            if (account.credits == credits_at_start - charged &&
                account.time_today == time_used_today + seconds)
                ++stored;
        }
        state.SetIterationTime(took);
        state.counters["callers"] = callers;
        state.counters["warnings_late"] = late;
        state.counters["longest_wait_host_s"] = longest * clock_rate;
        state.counters["write_backs_stored"] = stored;
        state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
        if (late != 0 || stored != callers)
            state.SkipWithError("a warning came late or a write-back was not stored");

        // The next iteration starts from the accounts as they were.
        KeyedStore& store = runtime.store();
        for (int i = 1; i <= callers; ++i)
            store.put(store.account_database(), encode_account({.user_id = user_id(i),
                                                                .real_name = "Bench Caller",
                                                                .class_name = "DAYLIM",
                                                                .days_left = 30,
                                                                .credits = credits_at_start,
                                                                .time_today = time_used_today}));
        store.commit();
    }
}

void BM_TwoHundredCallers(benchmark::State& state) {
    try {
        two_hundred_callers(state);
    } catch (const std::exception& error) {
        fail(state, "BM_TwoHundredCallers", error.what());
    }
}
BENCHMARK(BM_TwoHundredCallers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// --- Echo through the night and while accounts.dat is held ----------------------------------

constexpr int64_t default_accounts = 1000000;
constexpr int echo_clock_rate = 10;
constexpr auto key_interval = std::chrono::milliseconds(50);
constexpr const char* night_date = "2026-12-22";
constexpr const char* night_at = "03:00";
constexpr int64_t night_second_of_day = 3 * 3600;
// The keys typed this long after the last the view says of the night still count as the night's:
// on the board's loop the new day's walk over every account follows the night's end.
constexpr auto after_the_night = std::chrono::seconds(5);
constexpr auto night_limit = std::chrono::seconds(120);
constexpr auto lock_held_for = std::chrono::seconds(3);
// How long the lock's holder waits for the server's reads and writes of the moment to finish.
constexpr auto lock_wait_for_readers = std::chrono::seconds(60);
// How long the bench waits for anything that must come but whose speed is not judged.
constexpr auto patience = std::chrono::seconds(120);
const std::string user_id_prompt = "User-id: ";
const std::string menu_prompt = "Your choice: ";
const std::string account_screen_heading = "Your account";
// The callers' class has no limits on a call or a day, and they have credits for days: they sit
// at the menu as long as the bench needs, and no warning of the module interrupts them.
const std::string unlimited_class = "ALLDAY";

int64_t board_accounts() {
    const char* text = ::getenv("ZANTOK_BENCH_ACCOUNTS");
    if (text == nullptr || *text == '\0')
        return default_accounts;
    size_t used = 0;
    long long accounts = 0;
    try {
        accounts = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || text[used] != '\0' || accounts < 1)
        throw std::runtime_error(std::string("ZANTOK_BENCH_ACCOUNTS is \"") + text +
                                 "\"; expected a whole number of at least 1");
    return accounts;
}

// The demo board with generated accounts, as zantok init lays it out, and the callers.
void lay_out_board_with_callers(const fs::path& root, const fs::path& directory, int64_t accounts) {
    std::cerr << "serve_bench: laying out " << accounts << " accounts and " << callers
              << " callers in " << directory << "\n";
    bench::ChildCommand init;
    init.words = {ZANTOK_BINARY, "init", directory.string(), "--accounts",
                  std::to_string(accounts)};
    init.standard_output = root / "init.out";
    init.standard_error = root / "init.err";
    bench::run_child_to_success(init);
    {
        RuntimeOptions options;
        options.directory = directory;
        Runtime runtime(options);
        KeyedStore& store = runtime.store();
        store.put(store.class_database(),
                  encode_class({.name = unlimited_class, .class_days = 30}));
        for (int i = 1; i <= callers; ++i)
            store.put(store.account_database(), encode_account({.user_id = user_id(i),
                                                                .real_name = "Bench Caller",
                                                                .class_name = unlimited_class,
                                                                .days_left = 30,
                                                                .credits = 1000000}));
        store.commit();
    }
    bench::set_caller_passwords(directory, caller_passwords());
}

// What one password check costs here: the server checks the callers' passwords one after the
// other, so their logons take about as many of these as there are callers. The quickest of a
// few: the first also opens the file and touches the hash's memory afresh.
double seconds_for_one_password_check(const fs::path& directory) {
    Credentials credentials(directory);
    double quickest = 0;
    for (int i = 0; i < 3; ++i) {
        const auto started = Clock::now();
        if (!credentials.verify(user_id(1), password(1)))
            throw std::runtime_error(user_id(1) + "'s password is not the one the bench stored");
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        quickest = i == 0 ? took : std::min(quickest, took);
    }
    return quickest;
}

// HH:MM:SS, seconds of the host clock before the night (at midnight at the earliest).
std::string host_time_before_night(int64_t seconds) {
    const int64_t at = std::max<int64_t>(0, night_second_of_day - seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(at / 3600),
                  static_cast<int>(at / 60 % 60), static_cast<int>(at % 60));
    return text;
}

std::string seconds_text(Clock::duration duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
    return text;
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Typist {
    enum class Step { user_id, password, menu, typing, account_screen };

    Typist(int number, uint16_t port)
        : number(number), line(port, TelnetLine::Echo::by_server, address_of_caller(number)) {}

    int number;
    TelnetLine line;
    Step step = Step::user_id;
    std::optional<EchoTypist> keys;  // from the menu on
    bool account_shown = false;      // the account screen's heading has come
};

// A new caller at the logon prompt, who sends an empty line and waits for the prompt again.
struct Newcomer {
    enum class Step { calling, at_prompt, asked, answered };

    explicit Newcomer(uint16_t port) : line(port, TelnetLine::Echo::by_server) {}

    TelnetLine line;
    Step step = Step::calling;
};

struct PhaseFigures {
    EchoFigures echoes;
    Clock::time_point start{};
    Clock::duration length{};
};

// The board served and called: the callers, each line and the view served by one poll.
class EchoRun {
  public:
    EchoRun(const fs::path& directory, const std::vector<std::string>& arguments)
        : server_(ZANTOK_BINARY, directory, arguments) {}

    // Calls in every caller and returns once each sits at the menu and types; the night must
    // not have begun before then.
    void log_on_everyone(Clock::duration limit) {
        typists_.reserve(callers);
        calls_made_ = Clock::now();
        for (int i = 1; i <= callers; ++i) typists_.emplace_back(i, server_.port());
        pump_until(
            [&] { return on_line_ == typists_.size() || night_began_; }, Clock::now() + limit,
            [&] {
                return "only " + std::to_string(on_line_) + " of " + std::to_string(callers) +
                       " callers had logged on after " + seconds_text(limit);
            });
        if (on_line_ < typists_.size())
            throw std::runtime_error(
                "the night began when only " + std::to_string(on_line_) + " of " +
                std::to_string(callers) +
                " callers had logged on: their logons took longer than the bench allowed for");
        all_on_line_ = Clock::now();
    }

    // Waits for the night's beginning and end, typing on, and a few seconds more.
    void through_the_night(Clock::duration until_the_night) {
        pump_until([&] { return night_began_.has_value(); },
                   Clock::now() + until_the_night + patience,
                   [&] { return "the night did not begin"; });
        pump_until([&] { return night_ended_.has_value(); }, *night_began_ + night_limit,
                   [&] {
                       return "the night did not end within " + seconds_text(night_limit) +
                              " of its beginning; the view said " + night_events_text();
                   });
        if (night_failed(*night_end_))
            throw std::runtime_error("the night failed; the view said " + night_events_text());
        // A board may tell more of the night, or of the new day, after its end: the night is over
        // a few seconds after the last of what it tells.
        pump_until(
            [&] {
                night_over_ = night_events_.back().first + after_the_night;
                return Clock::now() >= night_over_ && all_echoed_before(night_over_);
            },
            *night_ended_ + night_limit + patience,
            [&] { return "keys typed during the night were never echoed"; });
    }

    // Another process holds accounts.dat while the callers type on, the first caller asks for
    // the account screen and a new caller sends an empty line at the logon prompt.
    void while_accounts_are_held(const fs::path& accounts_file) {
        newcomer_.emplace(server_.port());
        pump_until([&] { return newcomer_->step == Newcomer::Step::at_prompt; },
                   Clock::now() + patience, [&] { return "a new caller heard no logon prompt"; });
        Typist& asker = typists_.front();
        asker.keys->stop_at_empty_line();
        pump_until([&] { return asker.keys->stopped(); }, Clock::now() + patience,
                   [&] { return user_id(asker.number) + "'s last key was never echoed"; });
        // Nobody types while the lock is being taken, so that no echo waits for the bench.
        typing_ = false;
        pump_until([&] { return all_echoed_before(Clock::now()); }, Clock::now() + patience,
                   [&] { return "keys typed before the lock was taken were never echoed"; });

        bench::HeldExclusiveLock lock(accounts_file, lock_wait_for_readers);
        held_ = Clock::now();
        resume_typing(held_);
        pump_for(std::chrono::milliseconds(100));

        asker.line.forget_received();
        asker.step = Typist::Step::account_screen;
        account_asked_ = Clock::now();
        asker.line.send("A\r\n", user_id(asker.number));
        pump_for(std::chrono::milliseconds(100));

        newcomer_->line.forget_received();
        newcomer_->step = Newcomer::Step::asked;
        newcomer_asked_ = Clock::now();
        newcomer_->line.send("\r\n", "the new caller");
        pump_until([&] { return Clock::now() >= held_ + lock_held_for; },
                   held_ + lock_held_for + patience, [&] { return "the lock's time never ended"; });
        lock.release();
        released_ = Clock::now();

        pump_until(
            [&] {
                return account_answered_.has_value() && newcomer_answered_.has_value() &&
                       all_echoed_before(released_);
            },
            released_ + patience,
            [&] {
                return std::string(account_answered_ ? "" : "the account screen never came; ") +
                       (newcomer_answered_ ? "" : "the new caller's prompt never came again; ") +
                       (all_echoed_before(released_) ? ""
                                                     : "keys typed while accounts.dat was held "
                                                       "were never echoed");
            });
    }

    std::pair<int, long> stop() { return server_.stop(); }

    // The keys that waited for their echo at some moment from from to to.
    EchoFigures echoes(Clock::time_point from, Clock::time_point to) const {
        EchoFigures figures;
        for (const Typist& typist : typists_) add_echo_delays(*typist.keys, from, to, figures);
        return figures;
    }
    PhaseFigures before_the_night() const {
        return {echoes(all_on_line_, *night_began_), all_on_line_, *night_began_ - all_on_line_};
    }
    PhaseFigures the_night() const {
        return {echoes(*night_began_, night_over_), *night_began_, *night_ended_ - *night_began_};
    }
    PhaseFigures accounts_held() const {
        return {echoes(held_, released_), held_, released_ - held_};
    }
    Clock::duration logons_length() const { return all_on_line_ - calls_made_; }
    Clock::duration account_screen_wait() const { return *account_answered_ - account_asked_; }
    Clock::duration newcomer_wait() const { return *newcomer_answered_ - newcomer_asked_; }

    // The view's events about the night, each with how long after the first the bench read it.
    std::string night_events_text() const {
        std::string text;
        for (const auto& [read_at, event] : night_events_) {
            const double after =
                std::chrono::duration<double>(read_at - night_events_.front().first).count();
            text += (text.empty() ? "" : "; ") + bench::describe_night_event(event, after);
        }
        return text.empty() ? "nothing of it" : text;
    }

  private:
    // The callers' keys are spread evenly over each interval.
    static std::chrono::microseconds first_key_after(const Typist& typist) {
        return std::chrono::microseconds(key_interval) * typist.number / callers;
    }

    bool all_echoed_before(Clock::time_point moment) const {
        for (const Typist& typist : typists_)
            if (typist.keys && !typist.keys->keys().empty() && !typist.keys->keys().back().echoed &&
                typist.keys->keys().back().sent < moment)
                return false;
        return true;
    }

    // The callers type again, their first keys spread over one interval as at their logons; a
    // caller who has stopped to choose from the menu stays stopped.
    void resume_typing(Clock::time_point now) {
        typing_ = true;
        for (Typist& typist : typists_)
            if (typist.step == Typist::Step::typing && !typist.keys->stopped())
                typist.keys->resume(now + first_key_after(typist));
    }

    void pump_for(Clock::duration duration) {
        const auto until = Clock::now() + duration;
        pump_until([&] { return Clock::now() >= until; }, until + patience,
                   [] { return "the bench's own wait never ended"; });
    }

    // Serves every line and the view until done() holds; a std::runtime_error saying what()
    // when the deadline passes first.
    void pump_until(const std::function<bool()>& done, Clock::time_point deadline,
                    const std::function<std::string()>& what) {
        std::vector<pollfd> ready;
        while (!done()) {
            const auto now = Clock::now();
            if (now > deadline)
                throw std::runtime_error(what());
            ready.clear();
            std::optional<Clock::time_point> soonest;
            for (const Typist& typist : typists_) {
                ready.push_back({typist.line.socket(), POLLIN, 0});
                if (typing_ && typist.step == Typist::Step::typing)
                    if (const auto due = typist.keys->next_due();
                        due && (!soonest || *due < *soonest))
                        soonest = due;
            }
            ready.push_back({newcomer_ ? newcomer_->line.socket() : -1, POLLIN, 0});
            ready.push_back({server_.view(), POLLIN, 0});
            auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(10));
            if (soonest)
                wait = std::clamp<std::chrono::nanoseconds>(*soonest - now, {}, wait);
            const timespec timeout{0, static_cast<long>(wait.count())};
            ::ppoll(ready.data(), ready.size(), &timeout, nullptr);
            const auto woke = Clock::now();
            for (size_t i = 0; i < typists_.size(); ++i)
                if (ready[i].revents & (POLLIN | POLLHUP | POLLERR))
                    heard(typists_[i], woke);
            if (ready[typists_.size()].revents & (POLLIN | POLLHUP | POLLERR))
                heard_newcomer(woke);
            if (ready.back().revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!server_.read_view())
                    throw std::runtime_error("the server's view ended: the server went down");
                take_events(woke);
            }
            if (typing_)
                for (Typist& typist : typists_)
                    if (typist.step == Typist::Step::typing)
                        typist.keys->type_if_due(typist.line, Clock::now());
        }
    }

    void heard(Typist& typist, Clock::time_point now) {
        if (!typist.line.read())
            throw std::runtime_error(user_id(typist.number) + "'s line was closed by the server");
        switch (typist.step) {
            case Typist::Step::user_id:
                if (typist.line.take(user_id_prompt)) {
                    typist.line.send(user_id(typist.number) + "\r\n", user_id(typist.number));
                    typist.step = Typist::Step::password;
                }
                return;
            case Typist::Step::password:
                if (typist.line.take("Password: ")) {
                    typist.line.send(password(typist.number) + "\r\n", user_id(typist.number));
                    typist.step = Typist::Step::menu;
                }
                return;
            case Typist::Step::menu:
                if (typist.line.take(menu_prompt)) {
                    typist.step = Typist::Step::typing;
                    typist.keys.emplace(now + first_key_after(typist), key_interval);
                    ++on_line_;
                }
                return;
            case Typist::Step::typing:
                typist.keys->take_echo(typist.line, now);
                return;
            case Typist::Step::account_screen:
                if (!typist.account_shown)
                    typist.account_shown = typist.line.take(account_screen_heading);
                if (typist.account_shown && typist.line.take(menu_prompt)) {
                    account_answered_ = now;
                    typist.step = Typist::Step::typing;
                    typist.keys->resume(now);
                }
                return;
        }
    }

    void heard_newcomer(Clock::time_point now) {
        if (!newcomer_->line.read())
            throw std::runtime_error("the new caller's line was closed by the server");
        if (newcomer_->step == Newcomer::Step::calling && newcomer_->line.take(user_id_prompt))
            newcomer_->step = Newcomer::Step::at_prompt;
        if (newcomer_->step == Newcomer::Step::asked && newcomer_->line.take(user_id_prompt)) {
            newcomer_->step = Newcomer::Step::answered;
            newcomer_answered_ = now;
        }
    }

    void take_events(Clock::time_point now) {
        for (; events_taken_ < server_.events.size(); ++events_taken_) {
            const nlohmann::json& event = server_.events[events_taken_];
            if (!about_the_night(event))
                continue;
            night_events_.emplace_back(now, event);
            if (!tells_the_night(event))
                continue;
            if (!night_began_)
                night_began_ = now;
            if (!night_ended_ && ends_the_night(event)) {
                night_ended_ = now;
                night_end_ = event;
            }
        }
    }

    ServeChild server_;
    std::vector<Typist> typists_;
    std::optional<Newcomer> newcomer_;
    bool typing_ = true;
    size_t on_line_ = 0;
    size_t events_taken_ = 0;
    std::vector<std::pair<Clock::time_point, nlohmann::json>> night_events_;
    Clock::time_point calls_made_{}, all_on_line_{};
    std::optional<Clock::time_point> night_began_, night_ended_;
    std::optional<nlohmann::json> night_end_;
    Clock::time_point night_over_{};
    Clock::time_point held_{}, released_{};
    Clock::time_point account_asked_{}, newcomer_asked_{};
    std::optional<Clock::time_point> account_answered_, newcomer_answered_;
};

// "longest echo 2746.0 ms (its key sent at +0.01 s), median 0.10 ms over 4000 keys"
std::string echo_text(const PhaseFigures& phase) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "longest echo %.1f ms (its key sent at %+.2f s), median %.2f ms over %zu keys",
                  phase.echoes.delays_ms.highest(),
                  std::chrono::duration<double>(phase.echoes.longest_sent - phase.start).count(),
                  phase.echoes.delays_ms.median(), phase.echoes.delays_ms.size());
    return text;
}

void echo_through_the_night_and_a_held_accounts_file(benchmark::State& state) {
    const int64_t accounts = board_accounts();
    ScratchDirectory root;
    const fs::path directory = root.path() / "bbs";
    lay_out_board_with_callers(root.path(), directory, accounts);
    // The night comes once the callers have had half as long again as their logons should take,
    // and ten seconds more.
    const double logons_seconds = callers * seconds_for_one_password_check(directory);
    const auto until_the_night = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.5 * logons_seconds + 10));
    const int64_t host_seconds_before_night =
        std::chrono::duration_cast<std::chrono::seconds>(until_the_night).count() * echo_clock_rate;

    for (auto _ : state) {
        const auto started = Clock::now();
        EchoRun run(
            directory,
            {"--channels", std::to_string(callers + 1), "--clock-rate",
             std::to_string(echo_clock_rate), "--idle-minutes", "1440", "--date", night_date,
             "--time", host_time_before_night(host_seconds_before_night), "--night-at", night_at});
        run.log_on_everyone(until_the_night + patience);
        run.through_the_night(until_the_night);
        run.while_accounts_are_held(directory / KeyedStore::account_file_name);
        const int status = run.stop().first;
        if (status != 0)
            throw std::runtime_error("the server ended with " + std::to_string(status) +
                                     ": what the callers used was not all stored");

        const PhaseFigures before = run.before_the_night();
        const PhaseFigures night = run.the_night();
        const PhaseFigures held = run.accounts_held();
        for (const PhaseFigures* phase : {&before, &night, &held})
            if (phase->echoes.unanswered != 0)
                throw std::runtime_error(std::to_string(phase->echoes.unanswered) +
                                         " keys were never echoed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        state.counters["accounts"] = static_cast<double>(accounts);
        state.counters["before_night_median_echo_ms"] = before.echoes.delays_ms.median();
        state.counters["night_s"] = std::chrono::duration<double>(night.length).count();
        state.counters["night_longest_echo_ms"] = night.echoes.delays_ms.highest();
        state.counters["night_median_echo_ms"] = night.echoes.delays_ms.median();
        state.counters["night_keys"] = static_cast<double>(night.echoes.delays_ms.size());
        state.counters["held_longest_echo_ms"] = held.echoes.delays_ms.highest();
        state.counters["held_empty_user_id_ms"] = milliseconds(run.newcomer_wait());
        state.counters["held_account_screen_ms"] = milliseconds(run.account_screen_wait());

        char held_answers[160];
        std::snprintf(held_answers, sizeof held_answers,
                      "empty line at \"User-id:\" answered in %.1f ms, A screen in %.1f ms",
                      milliseconds(run.newcomer_wait()), milliseconds(run.account_screen_wait()));
        std::cout << "\nserve_bench: " << bench::machine_description() << "\n"
                  << "serve_bench: " << accounts << " accounts, " << callers
                  << " callers at the menu, each typing a key every "
                  << std::chrono::milliseconds(key_interval).count()
                  << " ms (a letter, then its erase)\n"
                  << "  logons: " << seconds_text(run.logons_length()) << "; the night began "
                  << seconds_text(before.length) << " after the last\n"
                  << "  before the night: " << echo_text(before) << "\n"
                  << "  night: " << echo_text(night) << " (from its beginning to "
                  << std::chrono::seconds(after_the_night).count()
                  << " s after the last the view said of it)\n"
                  << "    the view said " << run.night_events_text() << "\n"
                  << "  accounts.dat held " << std::chrono::seconds(lock_held_for).count()
                  << " s by another process: " << echo_text(held) << "; " << held_answers << "\n\n"
                  << std::flush;
    }
}

void BM_EchoThroughTheNightAndAHeldAccountsFile(benchmark::State& state) {
    try {
        echo_through_the_night_and_a_held_accounts_file(state);
    } catch (const std::exception& error) {
        fail(state, "BM_EchoThroughTheNightAndAHeldAccountsFile", error.what());
    }
}
BENCHMARK(BM_EchoThroughTheNightAndAHeldAccountsFile)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// --- Logons: how many a second, the loop meanwhile, and guesses at one user ------------------

constexpr int logon_lines = 20;
constexpr int logons_each = 5;  // 100 logons
constexpr auto idle_key_interval = std::chrono::milliseconds(10);
constexpr int guessing_lines = 50;
constexpr auto guessing_for = std::chrono::seconds(60);
constexpr auto real_callers_at = std::chrono::seconds(30);

// The server's password threads: 0 leaves the pool its size from the cores.
void set_password_threads(int64_t threads) {
    if (threads > 0)
        ::setenv("ZANTOK_PASSWORD_THREADS", std::to_string(threads).c_str(), 1);
    else
        ::unsetenv("ZANTOK_PASSWORD_THREADS");
}

// A caller logged on and sitting at the menu, typing a key every few milliseconds and timing its
// echo: how long the loop keeps every caller waiting while it does other work.
class IdleTypist {
  public:
    IdleTypist(uint16_t port, int caller) : line_(port, TelnetLine::Echo::by_server) {
        wait_for("User-id: ");
        line_.send(user_id(caller) + "\r\n", "the typist's user-id");
        wait_for("Password: ");
        line_.send(password(caller) + "\r\n", "the typist's password");
        wait_for("Your choice: ");
        keys_.emplace(Clock::now(), idle_key_interval);
    }
    int socket() const { return line_.socket(); }
    void typed(bool readable, Clock::time_point now) {
        if (readable) {
            if (!line_.read())
                throw std::runtime_error("the typist's line was closed");
            keys_->take_echo(line_, now);
        }
        keys_->type_if_due(line_, now);
    }
    const EchoTypist& keys() const { return *keys_; }

  private:
    void wait_for(const char* text) {
        const auto give_up = Clock::now() + patience;
        while (!line_.take(text)) {
            if (Clock::now() > give_up)
                throw std::runtime_error(std::string("the typist never saw \"") + text + "\"");
            pollfd one{line_.socket(), POLLIN, 0};
            if (::poll(&one, 1, 1000) > 0 && !line_.read())
                throw std::runtime_error("the typist's line was closed at logon");
        }
    }
    TelnetLine line_;
    std::optional<EchoTypist> keys_;
};

// Polls the callers, the typist and the view until done() or the limit.
void pump_logons(ServeChild& server, std::vector<bench::RepeatedLogons*> callers,
                 IdleTypist* typist, const std::function<bool()>& done, Clock::time_point limit) {
    while (!done()) {
        if (Clock::now() > limit)
            throw std::runtime_error("the logons did not end in time");
        std::vector<pollfd> polled;
        std::vector<size_t> first;
        for (bench::RepeatedLogons* some : callers) {
            first.push_back(polled.size());
            some->add_to_poll(polled);
        }
        polled.push_back({typist ? typist->socket() : -1, POLLIN, 0});
        polled.push_back({server.view(), POLLIN, 0});
        ::poll(polled.data(), polled.size(), typist ? 2 : 100);
        for (size_t i = 0; i < callers.size(); ++i) callers[i]->handle(polled, first[i]);
        if (typist)
            typist->typed((polled[polled.size() - 2].revents & POLLIN) != 0, Clock::now());
        if (polled.back().revents & POLLIN)
            server.read_view();
    }
}

// A board of the two hundred callers, laid out once for the logon benchmarks.
const fs::path& logon_board() {
    static ScratchDirectory root;
    static const fs::path directory = [] {
        const fs::path made = root.path() / "bbs";
        fs::create_directory(made);
        lay_out_bbs(made);
        return made;
    }();
    return directory;
}

std::unique_ptr<ServeChild> logon_server(int64_t threads) {
    set_password_threads(threads);
    auto server = std::make_unique<ServeChild>(
        ZANTOK_BINARY, logon_board(),
        std::vector<std::string>{"--channels", "100", "--idle-minutes", "60", "--date",
                                 "2026-12-22", "--time", "00:10:00"});
    set_password_threads(0);
    return server;
}

// 100 logons, 20 callers of 20 addresses at once each calling five times, while a caller at the
// menu types: logons a second, each logon's wait, and the longest echo meanwhile.
void logons_per_second(benchmark::State& state) {
    const int64_t threads = state.range(0);
    for (auto _ : state) {
        const std::unique_ptr<ServeChild> served = logon_server(threads);
        ServeChild& server = *served;
        IdleTypist typist(server.port(), callers);
        std::vector<bench::RepeatedLogons::Line> lines;
        for (int i = 0; i < logon_lines; ++i)
            lines.push_back(
                {"127.0.0." + std::to_string(2 + i), user_id(i + 1), password(i + 1), logons_each});
        const auto started = Clock::now();
        bench::RepeatedLogons logons(server.port(), lines);
        pump_logons(
            server, {&logons}, &typist, [&] { return logons.done(); },
            started + std::chrono::minutes(5));
        const auto ended = Clock::now();
        bench::Samples waits;
        int logged_on = 0;
        for (const auto& call : logons.calls()) {
            waits.add(milliseconds(call.answered - call.sent));
            logged_on += call.logged_on ? 1 : 0;
        }
        EchoFigures echoes;
        add_echo_delays(typist.keys(), started, ended, echoes);
        server.stop();
        if (logged_on != logon_lines * logons_each)
            throw std::runtime_error(std::to_string(logged_on) + " of " +
                                     std::to_string(logon_lines * logons_each) +
                                     " logons got the menu");
        const double took = std::chrono::duration<double>(ended - started).count();
        state.SetIterationTime(took);
        state.counters["logons"] = logged_on;
        state.counters["logons_per_s"] = logged_on / took;
        state.counters["logon_median_ms"] = waits.median();
        state.counters["logon_longest_ms"] = waits.highest();
        state.counters["echo_longest_ms"] = echoes.delays_ms.highest();
        state.counters["echo_median_ms"] = echoes.delays_ms.median();
        std::cout << "logons with " << (threads > 0 ? std::to_string(threads) : "the pool's")
                  << " password thread(s): " << logged_on / took << " a second; an idle caller's "
                  << echo_text({echoes, started, ended - started}) << "\n";
    }
}

void BM_LogonsPerSecond(benchmark::State& state) {
    try {
        logons_per_second(state);
    } catch (const std::exception& error) {
        fail(state, "BM_LogonsPerSecond", error.what());
    }
}
// 0: the pool as the cores make it; 1: one password thread.
BENCHMARK(BM_LogonsPerSecond)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Fifty lines of fifty addresses guess at CALLER001's password for a minute, each hanging up
// after each answer and calling again. Half-way, the real CALLER001 logs on from the address it
// logged on from before the attack, and CALLER002 from an address new to the board; once the
// attack has hung up, CALLER001 logs on from an address new to the board. Reported: the guesses
// answered in the minute, and how long each real caller waited for the menu.
void guessing_at_one_user(benchmark::State& state) {
    for (auto _ : state) {
        const std::unique_ptr<ServeChild> served = logon_server(0);
        ServeChild& server = *served;
        const auto whole = Clock::now() + std::chrono::minutes(15);
        bench::RepeatedLogons before(server.port(), {{"127.0.0.1", user_id(1), password(1), 1}});
        pump_logons(
            server, {&before}, nullptr, [&] { return before.done(); }, whole);

        std::vector<bench::RepeatedLogons::Line> lines;
        for (int i = 0; i < guessing_lines; ++i)
            lines.push_back({"127.0.1." + std::to_string(1 + i), user_id(1), "a guess", {}});
        const auto started = Clock::now();
        std::optional<bench::RepeatedLogons> guessers;
        guessers.emplace(server.port(), lines);
        std::optional<bench::RepeatedLogons> real;
        pump_logons(
            server, {&*guessers}, nullptr,
            [&] { return Clock::now() >= started + real_callers_at; }, whole);
        real.emplace(server.port(), std::vector<bench::RepeatedLogons::Line>{
                                        {"127.0.0.1", user_id(1), password(1), 1},
                                        {"127.0.0.2", user_id(2), password(2), 1}});
        pump_logons(
            server, {&*guessers, &*real}, nullptr,
            [&] { return Clock::now() >= started + guessing_for; }, whole);
        size_t guesses = 0;
        for (const auto& call : guessers->calls()) guesses += call.logged_on ? 0 : 1;
        pump_logons(
            server, {&*real}, nullptr, [&] { return real->done(); }, whole);
        guessers.reset();  // every guesser hangs up

        bench::RepeatedLogons after(server.port(), {{"127.0.0.3", user_id(1), password(1), 1}});
        pump_logons(
            server, {&after}, nullptr, [&] { return after.done(); }, whole);
        server.stop();

        std::map<size_t, double> real_waits;
        for (const auto& call : real->calls())
            real_waits[call.line] =
                std::chrono::duration<double>(call.answered - call.sent).count();
        const double after_wait =
            std::chrono::duration<double>(after.calls()[0].answered - after.calls()[0].sent)
                .count();
        if (!after.calls()[0].logged_on || real->calls().size() != 2)
            throw std::runtime_error("a real caller did not get the menu");
        const double minutes = std::chrono::duration<double>(guessing_for).count() / 60.0;
        state.SetIterationTime(std::chrono::duration<double>(guessing_for).count());
        state.counters["guesses_per_minute"] = static_cast<double>(guesses) / minutes;
        state.counters["own_address_logon_s"] = real_waits[0];
        state.counters["other_user_logon_s"] = real_waits[1];
        state.counters["new_address_after_s"] = after_wait;
        std::cout << "guessing at one user from " << guessing_lines << " lines of "
                  << guessing_lines << " addresses: " << guesses << " guesses answered in "
                  << minutes << " minute(s); the real user's logon from its own address took "
                  << real_waits[0] << " s, another user's " << real_waits[1]
                  << " s, and the real user's from a new address once the guessers had hung up "
                  << after_wait << " s\n";
    }
}

void BM_GuessingAtOneUser(benchmark::State& state) {
    try {
        guessing_at_one_user(state);
    } catch (const std::exception& error) {
        fail(state, "BM_GuessingAtOneUser", error.what());
    }
}
BENCHMARK(BM_GuessingAtOneUser)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// The benchmarks' report as BENCHMARK_MAIN gives it, and exit status 1 when one of them could
// not measure what it meant to.
int run_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return a_benchmark_failed ? 1 : 0;
}

}  // namespace zantok

int main(int argc, char** argv) {
    return zantok::run_benchmarks(argc, argv);
}
