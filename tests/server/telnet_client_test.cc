// The tests' telnet client against a scripted telnet server on loopback, so that a fault of the
// client is not taken for one of the host's front door.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/telnet_client.h"

namespace zantok::testing {
namespace {

using namespace std::chrono_literals;

// Only a safety net: a client that misses its text fails the test instead of hanging it.
constexpr auto safety = 10s;

std::string option(unsigned char command, unsigned char telopt) {
    return std::string(command == TELNET_DO     ? "DO "
                       : command == TELNET_DONT ? "DONT "
                       : command == TELNET_WILL ? "WILL "
                                                : "WONT ") +
           std::to_string(telopt);
}

// The server's end of one call: it speaks telnet through libtelnet too, and keeps what the client
// sent both as bytes on the wire and as the events they make, in order ("DO 1", "DATA x",
// "SB 31 0 80 0 24", "TTYPE ANSI", "EOF").
class ServerEnd {
  public:
    explicit ServerEnd(int socket) : socket_(socket) {
        static const telnet_telopt_t options[] = {
            {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
            {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
            {-1, 0, 0},
        };
        telnet_ = telnet_init(options, &ServerEnd::on_event, 0, this);
    }
    ~ServerEnd() {
        telnet_free(telnet_);
        if (socket_ >= 0)
            ::close(socket_);
    }
    ServerEnd(const ServerEnd&) = delete;
    ServerEnd& operator=(const ServerEnd&) = delete;

    void send(const std::string& text) { telnet_send(telnet_, text.data(), text.size()); }
    void send_raw(const std::string& bytes) { write(bytes.data(), bytes.size()); }
    void negotiate(unsigned char command, unsigned char option) {
        telnet_negotiate(telnet_, command, option);
    }
    void ask_terminal_type() { telnet_ttype_send(telnet_); }
    void close() {
        ::close(socket_);
        socket_ = -1;
    }

    // Reads until the client has sent an event of this text (or the line is closed).
    void wait_for(const std::string& event) {
        while (!has(event) && !has("EOF")) read_some();
        if (!has(event))
            throw std::runtime_error("the client closed the line before sending " + event);
    }
    // Reads until the client has sent this negotiation (IAC, command, option) on the wire.
    void wait_for_reply(unsigned char command, unsigned char telopt) {
        const char bytes[] = {static_cast<char>(TELNET_IAC), static_cast<char>(command),
                              static_cast<char>(telopt)};
        const std::string reply(bytes, sizeof bytes);
        while (wire_.find(reply) == std::string::npos && !has("EOF")) read_some();
        if (wire_.find(reply) == std::string::npos)
            throw std::runtime_error("the client closed the line before replying " +
                                     option(command, telopt));
    }
    // Reads until the client's data so far holds text.
    void wait_for_data(const std::string& text) {
        while (data().find(text) == std::string::npos && !has("EOF")) read_some();
        if (data().find(text) == std::string::npos)
            throw std::runtime_error("the client closed the line before sending " + text);
    }
    bool has(const std::string& event) const {
        for (const auto& seen : events_)
            if (seen == event)
                return true;
        return false;
    }
    // The client's data events joined, and every byte it sent as it went over the line.
    std::string data() const {
        std::string joined;
        for (const auto& event : events_)
            if (event.starts_with("DATA "))
                joined += event.substr(5);
        return joined;
    }
    const std::string& wire() const { return wire_; }

  private:
    static void on_event(telnet_t*, telnet_event_t* event, void* self) {
        static_cast<ServerEnd*>(self)->handle(*event);
    }
    void handle(const telnet_event_t& event) {
        switch (event.type) {
            case TELNET_EV_SEND:
                write(event.data.buffer, event.data.size);
                break;
            case TELNET_EV_DATA:
                events_.push_back("DATA " + std::string(event.data.buffer, event.data.size));
                break;
            case TELNET_EV_DO:
                events_.push_back("DO " + std::to_string(event.neg.telopt));
                break;
            case TELNET_EV_DONT:
                events_.push_back("DONT " + std::to_string(event.neg.telopt));
                break;
            case TELNET_EV_WILL:
                events_.push_back("WILL " + std::to_string(event.neg.telopt));
                break;
            case TELNET_EV_WONT:
                events_.push_back("WONT " + std::to_string(event.neg.telopt));
                break;
            case TELNET_EV_TTYPE:
                if (event.ttype.cmd == TELNET_TTYPE_IS)
                    events_.push_back(std::string("TTYPE ") + event.ttype.name);
                break;
            case TELNET_EV_SUBNEGOTIATION: {
                std::string sub = "SB " + std::to_string(event.sub.telopt);
                for (size_t i = 0; i < event.sub.size; ++i)
                    sub += " " + std::to_string(static_cast<unsigned char>(event.sub.buffer[i]));
                events_.push_back(sub);
                break;
            }
            default:
                break;
        }
    }
    void write(const char* data, size_t size) {
        while (size > 0 && socket_ >= 0) {
            ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            size -= static_cast<size_t>(sent);
        }
    }
    void read_some() {
        pollfd watched{socket_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(safety).count())) <= 0)
            throw std::runtime_error("the client sent nothing more");
        char buffer[4096];
        ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            events_.push_back("EOF");
            return;
        }
        wire_.append(buffer, static_cast<size_t>(got));
        telnet_recv(telnet_, buffer, static_cast<size_t>(got));
    }

    int socket_;
    telnet_t* telnet_ = nullptr;
    std::vector<std::string> events_;
    std::string wire_;
};

// A server on an ephemeral loopback port that takes one call and plays script on it in a thread
// of its own. What the script saw is kept for the test once the server has been joined.
class ScriptedServer {
  public:
    using Script = std::function<void(ServerEnd&)>;

    explicit ScriptedServer(Script script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("scripted server: ") + std::strerror(errno));
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script = std::move(script)] {
            try {
                ServerEnd end(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
                script(end);
                data_ = end.data();
                wire_ = end.wire();
            } catch (const std::exception& error) {
                failure_ = error.what();
            }
        });
    }
    // A script that failed fails the test, also when the client gave up first.
    ~ScriptedServer() {
        join();
        ::close(listener_);
        if (!failure_.empty())
            ADD_FAILURE() << "the scripted server: " << failure_;
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return port_; }
    // Waits for the script to end; then what it saw may be read.
    void join() {
        if (thread_.joinable())
            thread_.join();
    }
    const std::string& failure() const { return failure_; }
    const std::string& data() const { return data_; }
    const std::string& wire() const { return wire_; }

  private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::string failure_, data_, wire_;
};

// The server turns its echo on for the password and off again; the client agrees each time and
// says whether it echoes.
TEST(TelnetClient, LetsTheServerEchoForThePasswordAndTakesItBack) {
    bool echo_before = true, echo_at_password = false, echo_after = true;
    ScriptedServer server([](ServerEnd& end) {
        end.send("User-id: ");
        end.wait_for_data("ALICE\r\n");
        end.negotiate(TELNET_WILL, TELNET_TELOPT_ECHO);
        end.send("Password: ");
        end.wait_for_reply(TELNET_DO, TELNET_TELOPT_ECHO);
        end.wait_for_data("secret\r\n");
        end.negotiate(TELNET_WONT, TELNET_TELOPT_ECHO);
        end.send("\r\nWelcome\r\n");
        end.wait_for_reply(TELNET_DONT, TELNET_TELOPT_ECHO);
        end.send("Bye\r\n");
    });
    TelnetClient client(server.port());
    client.read_until("User-id: ", safety);
    echo_before = client.echo_off();
    client.send_line("ALICE");
    client.read_until("Password: ", safety);
    echo_at_password = client.echo_off();
    client.send_line("secret");
    client.read_until("Welcome\r\n", safety);
    echo_after = client.echo_off();
    client.read_until("Bye\r\n", safety);
    server.join();
    EXPECT_EQ(server.failure(), "");
    EXPECT_FALSE(echo_before);
    EXPECT_TRUE(echo_at_password);
    EXPECT_FALSE(echo_after);
}

// Asked, the client agrees to suppress go-ahead, tells its terminal type and window size, and
// refuses what an ordinary client does not do (a binary line, linemode, echoing for the server).
TEST(TelnetClient, AnswersNegotiationAsAnOrdinaryClient) {
    ScriptedServer server([](ServerEnd& end) {
        end.negotiate(TELNET_WILL, TELNET_TELOPT_SGA);
        end.negotiate(TELNET_DO, TELNET_TELOPT_TTYPE);
        end.negotiate(TELNET_DO, TELNET_TELOPT_NAWS);
        end.negotiate(TELNET_DO, TELNET_TELOPT_BINARY);
        end.negotiate(TELNET_DO, TELNET_TELOPT_LINEMODE);
        end.negotiate(TELNET_DO, TELNET_TELOPT_ECHO);
        end.wait_for_reply(TELNET_WILL, TELNET_TELOPT_TTYPE);
        end.ask_terminal_type();
        end.wait_for("TTYPE ANSI");
        end.wait_for("SB " + std::to_string(TELNET_TELOPT_NAWS) + " 0 80 0 24");
        end.wait_for_reply(TELNET_WONT, TELNET_TELOPT_ECHO);
        end.send("done\r\n");
        end.wait_for("EOF");
    });
    {
        TelnetClient client(server.port());
        client.read_until("done\r\n", safety);
        EXPECT_FALSE(client.echo_off());
    }
    server.join();
    ASSERT_EQ(server.failure(), "");
    const std::string wire = server.wire();
    auto sent = [&](unsigned char command, unsigned char telopt) {
        const char bytes[] = {static_cast<char>(TELNET_IAC), static_cast<char>(command),
                              static_cast<char>(telopt), 0};
        return wire.find(bytes, 0, 3) != std::string::npos;
    };
    EXPECT_TRUE(sent(TELNET_DO, TELNET_TELOPT_SGA));
    EXPECT_TRUE(sent(TELNET_WILL, TELNET_TELOPT_NAWS));
    EXPECT_TRUE(sent(TELNET_WONT, TELNET_TELOPT_BINARY));
    EXPECT_TRUE(sent(TELNET_WONT, TELNET_TELOPT_LINEMODE));
    EXPECT_TRUE(sent(TELNET_WONT, TELNET_TELOPT_ECHO));
    EXPECT_FALSE(sent(TELNET_WILL, TELNET_TELOPT_BINARY));
    EXPECT_FALSE(sent(TELNET_WILL, TELNET_TELOPT_ECHO));
}

// Data as a terminal shows it: a doubled 0xff is one byte, CR NUL is CR, a command inside the text
// is taken out; and a line goes out escaped and ended with CR LF.
TEST(TelnetClient, UnescapesWhatComesAndEscapesWhatGoes) {
    ScriptedServer server([](ServerEnd& end) {
        end.send_raw(
            "a\xff\xff"
            "b\r");
        end.send_raw(
            std::string("\0c\xff\xf1"
                        "d\r\n",
                        7));  // CR NUL across two reads, IAC NOP
        end.wait_for("EOF");
    });
    {
        TelnetClient client(server.port());
        EXPECT_EQ(client.read_until("d\r\n", safety),
                  "a\xff"
                  "b\rcd\r\n");
        client.send_line("x\xffy");
    }
    server.join();
    ASSERT_EQ(server.failure(), "");
    EXPECT_EQ(server.wire(), "x\xff\xffy\r\n");
    EXPECT_EQ(server.data(), "x\xffy\r\n");
}

// send_raw puts bytes on the line as they are: a telnet command reaches the server as one.
TEST(TelnetClient, SendsRawBytesUnescaped) {
    ScriptedServer server([](ServerEnd& end) {
        end.wait_for_reply(TELNET_WILL, TELNET_TELOPT_TTYPE);
        end.wait_for_data("half");
        end.wait_for("EOF");
    });
    {
        TelnetClient client(server.port());
        client.send_raw("\xff\xfb\x18half");  // IAC WILL TTYPE, then half a line
    }
    server.join();
    ASSERT_EQ(server.failure(), "");
    EXPECT_EQ(server.wire(), "\xff\xfb\x18half");
}

// read_until takes up to and including its text; what came after stays for the next read, also
// when it arrived in the same packet.
TEST(TelnetClient, ReadUntilLeavesWhatCameAfterItsText) {
    ScriptedServer server([](ServerEnd& end) {
        end.send("one two three");
        end.wait_for_data("next\r\n");
        end.send(" four");
    });
    TelnetClient client(server.port());
    EXPECT_EQ(client.read_until("two", safety), "one two");
    client.send_line("next");
    EXPECT_EQ(client.read_until("four", safety), " three four");
    EXPECT_EQ(client.pending(), "");
    server.join();
    EXPECT_EQ(server.failure(), "");
}

// A text that does not come fails the read, saying what came instead: when the server closes the
// line, at once, and when it keeps the line open, once the limit has passed.
TEST(TelnetClient, ReadUntilFailsWhenItsTextDoesNotCome) {
    {
        ScriptedServer server([](ServerEnd& end) {
            end.send("User-id: ");
            end.close();
        });
        TelnetClient client(server.port());
        try {
            client.read_until("Password:", safety);
            ADD_FAILURE() << "read_until returned";
        } catch (const TelnetReadFailed& failed) {
            EXPECT_NE(std::string(failed.what()).find("closed before \"Password:\""),
                      std::string::npos)
                << failed.what();
            EXPECT_NE(std::string(failed.what()).find("\"User-id: \""), std::string::npos)
                << failed.what();
        }
    }
    {
        ScriptedServer server([](ServerEnd& end) {
            end.send("User-id: ");
            end.wait_for("EOF");
        });
        TelnetClient client(server.port());
        EXPECT_THROW(client.read_until("Password:", 50ms), TelnetReadFailed);
        EXPECT_EQ(client.pending(), "User-id: ");
    }
}

// A hang-up reaches the server as the end of the line; the server's closing is seen, after what
// it sent last, and a server that keeps the line is not taken to have closed it.
TEST(TelnetClient, HangsUpAndSeesTheServerHangUp) {
    {
        ScriptedServer server([](ServerEnd& end) {
            end.send("hello\r\n");
            end.wait_for("EOF");
        });
        TelnetClient client(server.port());
        client.read_until("hello\r\n", safety);
        client.hang_up();
        server.join();
        EXPECT_EQ(server.failure(), "");
        EXPECT_THROW(client.send_line("after"), std::runtime_error);
    }
    {
        ScriptedServer server([](ServerEnd& end) {
            end.send("All 8 lines are busy.\r\n");
            end.close();
        });
        TelnetClient client(server.port());
        EXPECT_TRUE(client.closed_by_server(safety));
        EXPECT_EQ(client.pending(), "All 8 lines are busy.\r\n");
    }
    {
        ScriptedServer server([](ServerEnd& end) { end.wait_for("EOF"); });
        TelnetClient client(server.port());
        EXPECT_FALSE(client.closed_by_server(50ms));
    }
}

}  // namespace
}  // namespace zantok::testing
