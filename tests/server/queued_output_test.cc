// Output waiting for a caller who does not read it: less than the limit waits, and is all there
// once the caller reads; more is cut off. What waits is what the board has made and its socket not
// taken yet: a paste of commands is answered in one go, so that their answers wait together,
// and the caller's socket takes little into its own buffer.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/credentials.h"
#include "server/serve_limits.h"
#include "tests/support/server_process.h"
#include "tests/support/test_bbs.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto limit = 60s;

// A caller on a raw socket with a small receive buffer, which reads only when the test says.
// It answers no telnet negotiation: the board needs none to serve it.
class SlowReader {
  public:
    explicit SlowReader(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot call the board");
    }
    ~SlowReader() { ::close(fd_); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    void send(const std::string& bytes) {
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until text has come count times since the last call, or the line closes, or the
    // limit passes: how many times it came.
    size_t read_until(const std::string& text, size_t count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        size_t seen = 0;
        while (seen < count && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            // Of what came before, only a tail too short to hold text whole is kept, in case text
            // began in it.
            const size_t keep = std::min(came_.size(), text.size() - 1);
            const std::string tail = came_.substr(came_.size() - keep);
            came_ = tail + std::string(buffer, static_cast<size_t>(got));
            for (size_t at = came_.find(text); at != std::string::npos;
                 at = came_.find(text, at + 1))
                ++seen;
        }
        came_.clear();
        return seen;
    }

  private:
    int fd_;
    std::string came_;
};

// An operator's who-is-on heading of eight thousand characters: each "w" a caller types makes
// that much output and more.
constexpr size_t heading_bytes = 8000;

class QueuedOutput : public ::testing::Test {
  protected:
    QueuedOutput() {
        Credentials(bbs_.path()).set_password("ALICE", "alice-secret");
        bbs_.write_file("HOST.MCV",
                        "who_heading = \"" + std::string(heading_bytes, 'x') + "\\n\"\n");
        server_ = std::make_unique<ServerProcess>(
            bbs_.path(), std::vector<std::string>{"--json", "--date", "2026-12-22", "--time",
                                                  "12:00:00", "--idle-minutes", "60"});
    }
    // ALICE logged on through a slow reader, at the menu.
    void log_on(SlowReader& alice) {
        ASSERT_EQ(alice.read_until("User-id: "), 1u);
        alice.send("ALICE\r\n");
        ASSERT_EQ(alice.read_until("Password: "), 1u);
        alice.send("alice-secret\r\n");
        ASSERT_EQ(alice.read_until("Your choice: "), 1u);
    }
    // Asks for the list of who is on-line so many times at once.
    static std::string whos(size_t times) {
        std::string typed;
        for (size_t i = 0; i < times; ++i) typed += "w\r\n";
        return typed;
    }

    BbsDirectory bbs_{{.classes = {{.name = "CALLERS", .class_days = 30}},
                       .accounts = {{.user_id = "ALICE",
                                     .real_name = "Alice",
                                     .class_name = "CALLERS",
                                     .days_left = 30,
                                     .credits = 5000}}}};
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(QueuedOutput, HalfTheLimitWaitsForACallerWhoReadsItLater) {
    SlowReader alice(server_->port());
    log_on(alice);
    const size_t times = server::max_queued_output_bytes / 2 / (heading_bytes + 100);
    alice.send(whos(times));
    // Time for the board to answer every one of them while the caller reads nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(alice.read_until("  line 1  ALICE, ", times), times);
    alice.send("w\r\n");
    EXPECT_EQ(alice.read_until("  line 1  ALICE, "), 1u);
    for (const std::string& line : server_->lines())
        EXPECT_THAT(line, ::testing::Not(HasSubstr("cut off")));
}

TEST_F(QueuedOutput, MoreThanTheLimitForACallerWhoDoesNotReadIsCutOff) {
    SlowReader alice(server_->port());
    log_on(alice);
    // Four times the limit, in fewer bytes typed than one burst of input.
    const size_t times = 4 * server::max_queued_output_bytes / heading_bytes;
    ASSERT_LT(times * 3, server::input_burst_bytes);
    alice.send(whos(times));
    const nlohmann::json cut =
        nlohmann::json::parse(server_->wait_for_line("\"event\":\"cut off\"", limit));
    EXPECT_THAT(cut["why"].get<std::string>(),
                HasSubstr("more than " + std::to_string(server::max_queued_output_bytes) +
                          " bytes of output waiting for a caller who does not read them"));
    const nlohmann::json logoff =
        nlohmann::json::parse(server_->wait_for_line("\"event\":\"logoff\"", limit));
    EXPECT_EQ(logoff["why"], "cut off");
}

}  // namespace
}  // namespace zantok::testing
