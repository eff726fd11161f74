// A board out of file descriptors: more calls held open than serve has descriptors for. The
// listener turns the waiting call away instead of spinning on it, the sysop is told once, and
// once the held calls close a caller logs on and the sysop is told that too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "tests/support/logon_steps.h"
#include "tests/support/server_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto limit = 60s;
constexpr rlim_t serve_descriptors = 64;
constexpr int held_calls = 200;

// The soft descriptor limit lowered while the server is started (it keeps it), then restored.
class LowerDescriptorLimit {
  public:
    explicit LowerDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &kept_);
        rlimit lowered = kept_;
        lowered.rlim_cur = soft;
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            throw std::runtime_error("cannot lower the descriptor limit");
    }
    ~LowerDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &kept_); }
    LowerDescriptorLimit(const LowerDescriptorLimit&) = delete;
    LowerDescriptorLimit& operator=(const LowerDescriptorLimit&) = delete;

  private:
    rlimit kept_{};
};

// A call that connects and then neither reads nor sends, from a loopback address of the test's
// ("127.0.0.2") when one is given.
class HeldCall {
  public:
    explicit HeldCall(uint16_t port, const std::string& from = "")
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (!from.empty() &&
            (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
             ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0))
            throw std::runtime_error("cannot call from " + from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            throw std::runtime_error("cannot connect a held call");
    }
    ~HeldCall() { ::close(fd_); }
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;
    // What the server sent, until it closed the line or the limit passed.
    std::string received(std::chrono::seconds within) {
        timeval wait{.tv_sec = within.count(), .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::string got;
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
        return got;
    }

  private:
    int fd_;
};

// The server's CPU time so far, in clock ticks (utime and stime of /proc/PID/stat).
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which ends at the last ')'.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    return std::stol(field.at(11)) + std::stol(field.at(12));  // utime, stime: fields 14 and 15
}

TEST(DescriptorShortage, CallsBeyondTheDescriptorsAreTurnedAwayWithoutASpinAndServedOnceTheyFree) {
    BbsDirectory bbs({.classes = {{.name = "CALLERS", .class_days = 30}},
                      .accounts = {{.user_id = "CALLER",
                                    .real_name = "A Caller",
                                    .class_name = "CALLERS",
                                    .days_left = 30,
                                    .credits = 5000}}});
    Credentials(bbs.path()).set_password("CALLER", "caller-secret");
    std::optional<ServerProcess> server;
    {
        LowerDescriptorLimit lowered(serve_descriptors);
        server.emplace(bbs.path(), std::vector<std::string>{"--json", "--date", "2026-12-22",
                                                            "--time", "12:00:00"});
    }
    std::vector<std::unique_ptr<HeldCall>> held;
    // Each from an address of its own: the lines are busy, not the address's lines at the prompts.
    for (int i = 0; i < held_calls; ++i)
        held.push_back(
            std::make_unique<HeldCall>(server->port(), "127.0.4." + std::to_string(i + 1)));
    server->wait_for_line("\"event\":\"out of descriptors\"", limit);

    // While calls wait that the server has no descriptor for, it does not spin on them: over two
    // seconds, well under one core's second.
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(server->pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu_ticks(server->pid()) - before, ticks_per_second)
        << "the server spins while it is out of descriptors";
    // The latest of the held calls is told the lines are busy, from the spare descriptor or
    // once the busy lines before it have gone.
    EXPECT_THAT(held.back()->received(30s), ::testing::HasSubstr("lines are busy"));

    held.clear();
    TelnetClient line(server->port());
    answer_logon_prompts(line, "CALLER", "caller-secret");
    server->wait_for_line("\"event\":\"logon\"", limit);
    line.read_until("Your choice: ", limit);
    // The sysop hears of each shortage once, and once that it is over: the two alternate, not
    // one for each call turned away.
    std::vector<std::string> told;
    for (const std::string& seen : server->lines())
        for (const char* event : {"out of descriptors", "descriptors again"})
            if (seen.find(std::string("\"event\":\"") + event + "\"") != std::string::npos)
                told.emplace_back(event);
    ASSERT_FALSE(told.empty());
    for (size_t i = 0; i < told.size(); ++i)
        EXPECT_EQ(told[i], i % 2 == 0 ? "out of descriptors" : "descriptors again") << i;
    EXPECT_EQ(told.back(), "descriptors again");
}

// The SSH door out of descriptors, while telnet callers at the logon prompts hold them: its
// calls are closed at once without a spin, the sysop told, and calls greeted again once the
// telnet callers have gone.
TEST(DescriptorShortage, TheSshDoorClosesCallsItHasNoDescriptorForWithoutASpin) {
    BbsDirectory bbs({.classes = {{.name = "CALLERS", .class_days = 30}}});
    std::optional<ServerProcess> server;
    {
        LowerDescriptorLimit lowered(serve_descriptors);
        // Channels enough for every held call, each from an address of its own, so that they
        // stay at the logon prompts and hold their descriptors.
        server.emplace(bbs.path(), std::vector<std::string>{"--json", "--ssh", "127.0.0.1:0",
                                                            "--channels", "300", "--date",
                                                            "2026-12-22", "--time", "12:00:00"});
    }
    uint16_t ssh_port = 0;
    for (const std::string& line : server->lines())
        if (line.find("\"event\":\"listening\"") != std::string::npos) {
            const std::string address = nlohmann::json::parse(line)["ssh_address"];
            ssh_port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
        }
    ASSERT_NE(ssh_port, 0);
    std::vector<std::unique_ptr<HeldCall>> held;
    for (int i = 0; i < held_calls; ++i)
        held.push_back(
            std::make_unique<HeldCall>(server->port(), "127.0.4." + std::to_string(i + 1)));
    server->wait_for_line("\"event\":\"out of descriptors\"", limit);

    HeldCall ssh_call(ssh_port, "127.0.5.1");
    EXPECT_EQ(ssh_call.received(30s), "") << "a call the door has no descriptor for is closed";
    const nlohmann::json told =
        nlohmann::json::parse(server->wait_for_line("\"door\":\"ssh\",\"error\"", limit));
    EXPECT_EQ(told["event"], "out of descriptors");

    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const long before = cpu_ticks(server->pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu_ticks(server->pid()) - before, ticks_per_second)
        << "the server spins while it is out of descriptors";

    held.clear();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string greeting;
    while (!greeting.starts_with("SSH-2.0-") && std::chrono::steady_clock::now() < deadline) {
        HeldCall again(ssh_port, "127.0.5.2");
        greeting = again.received(2s);
    }
    EXPECT_THAT(greeting, ::testing::StartsWith("SSH-2.0-"));
    server->wait_for_line("\"door\":\"ssh\",\"event\":\"descriptors again\"", limit);
}

}  // namespace
}  // namespace zantok::testing
