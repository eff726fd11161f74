// 200 callers on the running board at once: each logs on over loopback, stays some host minutes
// on a fast clock while the minute monitor warns it, and says goodbye. Reported: whether every
// caller's warning came within its minute, whether every write-back was stored, and the server's
// peak resident memory.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"
#include "sysop/preview.h"

// Declared here because no header does so unless GNU extensions are asked for. The server child is
// started with this process's environment unchanged.
extern char** environ;

namespace zantok {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Used for the number of accounts laid out, of channels the server is told to open and of lines
// the benchmark dials, so the three always agree.
constexpr int callers = 200;
// At 30 a host minute lasts 60 / 30 = 2 real seconds, so three warnings that come on time take
// about six real seconds or less.
constexpr int clock_rate = 30;      // host seconds per real second
constexpr int minutes_on_line = 3;  // warnings each caller waits for before it says goodbye
// Each caller has nine minutes left today under its class's 600, so the monitor (which warns
// from ten minutes down) warns it every minute from its logon on, and its time is not up before
// it leaves.
constexpr int32_t time_used_today = 591 * 60;
// Kept as a constant because the check after the run subtracts the credits charged from it and
// compares the result with the stored account.
constexpr int32_t credits_at_start = 5000;
const fs::path demo_directory = fs::path(ZANTOK_SOURCE_DIR) / "examples" / "demo-bbs";
const std::string warning_text = "of your time today are left";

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

// Runs to its end before the server is started. The runtime and credentials are local and
// destroyed on return, so this process no longer holds them when the child opens the same
// directory.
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
    Credentials credentials(directory);
    for (int i = 1; i <= callers; ++i) credentials.set_password(user_id(i), password(i));
}

// zantok serve as a child, its view read line by line.
class Server {
  public:
    // Starts the child and returns only once its view has named the listening address, so port()
    // is usable as soon as the object exists.
    explicit Server(const fs::path& directory) {
        int out[2];
        // Close-on-exec keeps both original descriptors out of the server. The copy that dup2
        // makes at standard output does not inherit the flag and stays open, so it is the child's
        // one write end of this pipe.
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Port 0 lets the system choose a free port, which is why the real one has to be read back
        // from the listening event below.
        std::vector<std::string> words = {ZANTOK_BINARY,    "serve",
                                          "--dir",          directory.string(),
                                          "--listen",       "127.0.0.1:0",
                                          "--channels",     std::to_string(callers),
                                          "--clock-rate",   std::to_string(clock_rate),
                                          "--idle-minutes", "60",
                                          "--json"};
        // The pointers lead into the strings of words, so words must not change or go out of scope
        // before posix_spawn returns. The closing null marks the end of the list.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        view_ = out[0];
        if (spawned != 0)
            throw std::runtime_error("cannot start " + words[0]);
        const nlohmann::json listening = next_event("listening", std::chrono::seconds(60));
        const std::string address = listening["address"];
        port_ = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    }
    // Kills the child only if stop() has not already reaped it, so a benchmark that throws midway
    // leaves neither a running server nor a zombie behind.
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(view_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return port_; }
    int view() const { return view_; }

    // Takes what the view has written so far into events.
    bool read_view() {
        char buffer[65536];
        // This read blocks when the pipe is empty, so callers poll first, except stop(), which
        // wants to wait. False means the end of the view or a failed read.
        const ssize_t got = ::read(view_, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        partial_.append(buffer, static_cast<size_t>(got));
        // A read can end in the middle of a line. Whole lines are parsed and removed, and the rest
        // stays in partial_ until a later read completes it.
        for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
            events.push_back(nlohmann::json::parse(partial_.substr(0, end)));
            partial_.erase(0, end + 1);
        }
        return true;
    }
    // Looks through the events already taken before it waits for more, and leaves the one it finds
    // in the list. Asking twice for the same name therefore gives the same first event.
    nlohmann::json next_event(const std::string& event, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (size_t seen = 0;;) {
            for (; seen < events.size(); ++seen)
                if (events[seen]["event"] == event)
                    return events[seen];
            if (Clock::now() > deadline)
                throw std::runtime_error("the server's view did not say " + event + " in time");
            // Waiting at most a second at a time brings the loop back to the deadline check even
            // when the server writes nothing.
            pollfd ready{view_, POLLIN, 0};
            if (::poll(&ready, 1, 1000) > 0 && !read_view())
                throw std::runtime_error("the server's view ended before it said " + event);
        }
    }
    // SIGTERM, then the exit status and the peak resident memory in KiB.
    std::pair<int, long> stop() {
        ::kill(pid_, SIGTERM);
        // Reads until the server closes its output, before waiting for its exit. A server blocked
        // on a full pipe could not finish, and events written during shutdown would be lost. The
        // end can be seen because the constructor closed this process's own write end.
        while (read_view()) {
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid_, &status, 0, &usage);
        // Tells the destructor that the child is reaped. Its number may by then belong to another
        // process, which must not be signalled.
        pid_ = -1;
        // A death by signal is reported as a shell does, so signal 9 gives 137 and cannot pass for
        // a clean exit of 0.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
    }

    // Kept whole for the life of the server, because the logoffs are picked out of it after the
    // server has stopped.
    std::vector<nlohmann::json> events;

  private:
    pid_t pid_ = -1;
    int view_ = -1;
    uint16_t port_ = 0;
    std::string partial_;
};

// One caller's line, driven without blocking; telnet's commands are read past and not answered,
// so the server does not echo, and nothing of the protocol is needed beyond that.
struct Caller {
    // The steps are passed in this order. advance() moves a caller as far as leaving, and the
    // benchmark loop sets gone when the server closes the line.
    enum class Step { user_id, password, menu, on_line, leaving, gone };

    int number = 0;
    int socket = -1;
    Step step = Step::user_id;
    std::string received;
    int warnings = 0;
    Clock::time_point logged_on{};
    Clock::time_point last_warning{};
    double longest_wait = 0;  // real seconds from logon or a warning to the next warning

    // A send may accept only part of the text, so it repeats until all is out. MSG_NOSIGNAL turns
    // a line closed by the server into an error return, where SIGPIPE would end the whole
    // benchmark.
    void send(const std::string& text) {
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t wrote =
                ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                throw std::runtime_error(user_id(number) + ": the line failed while sending");
            sent += static_cast<size_t>(wrote);
        }
    }
    // Drops everything up to and including the match and keeps what follows for the next call. A
    // prompt split over two reads is found once its second half has been appended.
    bool take(const std::string& text) {
        const size_t at = received.find(text);
        if (at == std::string::npos)
            return false;
        received.erase(0, at + text.size());
        return true;
    }
    // Reads what came; false once the server has closed the line.
    bool read() {
        char buffer[8192];
        const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        // For the bytes ff fb 01 55, i jumps from 0 to 2, the loop's own step takes it to 3, and
        // only the letter U is kept.
        for (ssize_t i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[i]);
            if (byte == 0xff && i + 2 < got) {
                i += 2;  // IAC WILL/DO option
                continue;
            }
            received += static_cast<char>(byte);
        }
        return true;
    }
    // Called after each successful read. It acts only on text that has arrived and never waits, so
    // one slow caller does not hold up the others' turns.
    void advance() {
        const auto now = Clock::now();
        switch (step) {
            case Step::user_id:
                if (take("User-id: ")) {
                    send(user_id(number) + "\r\n");
                    step = Step::password;
                }
                return;
            case Step::password:
                if (take("Password: ")) {
                    send(password(number) + "\r\n");
                    step = Step::menu;
                }
                return;
            case Step::menu:
                if (take("Your choice: ")) {
                    // The wait for the first warning is counted from the menu prompt, so
                    // last_warning has to start here and not at its zero value.
                    logged_on = last_warning = now;
                    step = Step::on_line;
                }
                // The first warning may come in the same read as the menu prompt, so it is looked
                // for at once. If the prompt has not come, the step is still menu and the loop
                // below does nothing.
                [[fallthrough]];
            case Step::on_line:
                // Several warnings in one read are all counted, the later ones with a wait of
                // zero. The step is tested too, so the loop stops at the third.
                while (step == Step::on_line && take(warning_text)) {
                    longest_wait = std::max(
                        longest_wait, std::chrono::duration<double>(now - last_warning).count());
                    last_warning = now;
                    if (++warnings == minutes_on_line) {
                        send("g\r\n");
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

// The descriptor returned belongs to the caller. The loop in the benchmark closes it when the
// server hangs up.
int connect_to(uint16_t port) {
    const int line = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (line < 0 || ::connect(line, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("cannot call the board: ") + std::strerror(errno));
    return line;
}

void BM_TwoHundredCallers(benchmark::State& state) {
    ScratchDirectory root;
    const fs::path directory = root.path() / "bbs";
    fs::create_directory(directory);
    lay_out_bbs(directory);

    for (auto _ : state) {
        Server server(directory);
        std::vector<Caller> lines(callers);
        const auto started = Clock::now();
        for (int i = 0; i < callers; ++i) {
            lines[static_cast<size_t>(i)].number = i + 1;
            lines[static_cast<size_t>(i)].socket = connect_to(server.port());
        }
        // A limit for a run that hangs, far above the few seconds a normal one needs.
        const auto deadline = started + std::chrono::minutes(10);
        for (size_t gone = 0; gone < lines.size();) {
            if (Clock::now() > deadline)
                throw std::runtime_error("the callers did not all finish in ten minutes");
            // Entry i belongs to lines[i], and the server's view comes last. A finished caller
            // keeps its place with descriptor -1, which poll ignores, so the indexes stay aligned.
            std::vector<pollfd> ready;
            for (const Caller& caller : lines)
                ready.push_back(
                    {caller.step == Caller::Step::gone ? -1 : caller.socket, POLLIN, 0});
            ready.push_back({server.view(), POLLIN, 0});
            ::poll(ready.data(), ready.size(), 1000);
            for (size_t i = 0; i < lines.size(); ++i) {
                Caller& caller = lines[i];
                if (caller.step == Caller::Step::gone ||
                    (ready[i].revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                if (!caller.read()) {
                    // The server may close the line only after the goodbye has been sent. A close
                    // at an earlier step ends the benchmark with an error.
                    if (caller.step != Caller::Step::leaving)
                        throw std::runtime_error(user_id(caller.number) + " was cut off");
                    caller.step = Caller::Step::gone;
                    ::close(caller.socket);
                    ++gone;
                    continue;
                }
                caller.advance();
            }
            if (ready.back().revents & POLLIN)
                server.read_view();
        }
        // Taken before stop(), so the time runs from just before the first call to the last
        // hang-up and leaves out the server's start and shutdown.
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        // The server must have ended before the stores are opened below, so that the check reads
        // what it left on disk.
        const auto [status, peak_kib] = server.stop();
        if (status != 0)
            throw std::runtime_error("the server ended with " + std::to_string(status));

        // A warning came within its minute when the wait for it, from the logon or the warning
        // before, was no longer than a host minute and the time of one run of the monitor.
        const double minute = 60.0 / clock_rate;
        // A host minute is 2 real seconds here, so a wait above 2.2 is late. Each caller counts
        // once at most, by its longest wait.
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
            // A caller without a record or a logoff event is passed over, which leaves stored
            // below 200 and fails the run.
            const auto found = logoffs.find(user_id(i));
            if (!record || found == logoffs.end())
                continue;
            const AccountFields account = decode_account(record->data());
            const int64_t seconds = found->second["seconds"];
            const int64_t charged = found->second["credits_charged"];
            // A logoff of 150 seconds that charged 5 credits must leave 4995 credits and 35460 +
            // 150 = 35610 seconds used today.
            if (account.credits == credits_at_start - charged &&
                account.time_today == time_used_today + seconds)
                ++stored;
        }
        state.SetIterationTime(took);
        state.counters["callers"] = callers;
        state.counters["warnings_late"] = late;
        // Turned back into host time: a real wait of 2.1 seconds is shown as 63.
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
// One iteration is a whole session of all callers, and its time is the one handed over by
// SetIterationTime.
BENCHMARK(BM_TwoHundredCallers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zantok

BENCHMARK_MAIN();
