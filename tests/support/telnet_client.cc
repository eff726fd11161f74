// A blocking telnet client for the tests: calls a server on loopback as a caller's telnet does.
#include "tests/support/telnet_client.h"

#include <arpa/inet.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zantok::testing {
namespace {

using Clock = std::chrono::steady_clock;

// What an ordinary client agrees to: the server may echo and suppress go-ahead; the client tells
// its terminal type and window size when asked.
const telnet_telopt_t client_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// Two 16-bit numbers, high byte first as the window size option carries them: 0, 80 is 80 columns
// and 0, 24 is 24 rows. Only the payload stands here; telnet_subnegotiation adds the telnet
// framing around it.
constexpr unsigned char window_size[] = {0, 80, 0, 24};

// Received text as a failure message shows it: control characters as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    // Taken as unsigned so that bytes from 0x80 up compare as 128 to 255; as a negative char each
    // would pass for less than 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == 0xff) {
            // A backslash, an x, two hex digits and the ending zero: CR becomes \x0d.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

TelnetClient::TelnetClient(uint16_t port) : TelnetClient(port, "127.0.0.1") {}

// A throw in here leaves no finished object, so the destructor does not run: each failure after
// socket() closes the descriptor itself.
TelnetClient::TelnetClient(uint16_t port, const std::string& from) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        throw std::runtime_error(std::string("telnet client: socket: ") + std::strerror(errno));
    // The port stays 0, so bind takes the address from the caller and lets the kernel pick a free
    // port.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1) {
        ::close(socket_);
        throw std::runtime_error("telnet client: \"" + from + "\" is not an IPv4 address");
    }
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        // Kept before close, which may set errno to something else.
        const int error = errno;
        ::close(socket_);
        throw std::runtime_error("telnet client: cannot call from " + from + ": " +
                                 std::strerror(error));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(socket_);
        throw std::runtime_error("telnet client: cannot call 127.0.0.1:" + std::to_string(port) +
                                 ": " + std::strerror(error));
    }
    // libtelnet keeps both the options table and this pointer, so the table is static and the
    // client can be neither copied nor moved.
    telnet_ = telnet_init(client_options, &TelnetClient::on_event, 0, this);
    if (telnet_ == nullptr) {
        ::close(socket_);
        throw std::runtime_error("telnet client: libtelnet cannot start");
    }
}

TelnetClient::~TelnetClient() {
    telnet_free(telnet_);
    if (socket_ >= 0)
        ::close(socket_);
}

void TelnetClient::on_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<TelnetClient*>(self)->handle(*event);
}

// Runs inside telnet_recv and telnet_send, once for each event. It only leaves its findings in
// members; receive and send_line turn the failures among them into exceptions afterwards.
void TelnetClient::handle(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            // A terminal shows CR NUL as the CR it stands for.
            for (size_t i = 0; i < event.data.size; ++i) {
                const char c = event.data.buffer[i];
                if (!(c == '\0' && after_cr_))
                    received_ += c;
                // A member, not a local, since the pair may be split over two reads: "a\r" and
                // then "\0b" are kept as "a\rb". A NUL after anything else is kept.
                after_cr_ = c == '\r';
            }
            break;
        case TELNET_EV_SEND:
            // A line already gone shows at the next read, or as the failure of a send_line.
            if (!write_all(event.data.buffer, event.data.size))
                send_failure_ = std::strerror(errno);
            break;
        // By now libtelnet has already sent the DO that the options table allows; only the echo
        // state is left to note for echo_off().
        case TELNET_EV_WILL:
            if (event.neg.telopt == TELNET_TELOPT_ECHO)
                server_echoes_ = true;
            break;
        case TELNET_EV_WONT:
            if (event.neg.telopt == TELNET_TELOPT_ECHO)
                server_echoes_ = false;
            break;
        // libtelnet has sent its WILL before this event, so the size follows the agreement as the
        // server expects.
        case TELNET_EV_DO:
            if (event.neg.telopt == TELNET_TELOPT_NAWS)
                telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS,
                                      reinterpret_cast<const char*>(window_size),
                                      sizeof window_size);
            break;
        case TELNET_EV_TTYPE:
            if (event.ttype.cmd == TELNET_TTYPE_SEND)
                telnet_ttype_is(telnet_, "ANSI");
            break;
        case TELNET_EV_ERROR:
            // Thrown once libtelnet has returned: an exception must not cross its C frames.
            protocol_error_ = event.error.msg ? event.error.msg : "a protocol error";
            break;
        default:
            break;
    }
}

// send may take only part of the data: of 5000 bytes it may accept 4096, and the loop goes on with
// the other 904. MSG_NOSIGNAL makes a broken line an EPIPE error instead of a SIGPIPE that would
// end the test program.
bool TelnetClient::write_all(const char* data, size_t size) {
    while (size > 0 && socket_ >= 0) {
        ssize_t sent = ::send(socket_, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return size == 0;
}

bool TelnetClient::receive(Clock::time_point deadline) {
    if (socket_ < 0 || closed_)
        return false;
    const auto now = Clock::now();
    if (now >= deadline)
        return false;
    // Cut down to whole milliseconds, then one added for poll: with 0.4 ms left it waits 1 ms
    // instead of spinning on a wait of 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd watched{socket_, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(wait.count()) + 1);
    // An interrupted wait counts as true though nothing came: the callers check their own
    // condition and deadline and call again.
    if (ready < 0 && errno == EINTR)
        return true;
    if (ready <= 0)
        return false;
    char buffer[4096];
    ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR)
        return true;
    // 0 is the server's orderly close; an error such as a reset counts as closed too.
    if (got <= 0) {
        closed_ = true;
        return false;
    }
    telnet_recv(telnet_, buffer, static_cast<size_t>(got));
    if (!protocol_error_.empty())
        throw TelnetReadFailed("telnet client: the server broke the protocol: " + protocol_error_);
    return true;
}

std::string TelnetClient::read_until(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Searched before any waiting, so text that has already come is found even with a limit of
        // 0 or on a closed line. The whole of received_ is searched each round, so text split over
        // two reads matches. With "Name: ok" kept, "Name: " is taken and "ok" stays.
        if (size_t found = received_.find(text); found != std::string::npos) {
            std::string taken = received_.substr(0, found + text.size());
            received_.erase(0, found + text.size());
            return taken;
        }
        if (socket_ < 0 || closed_)
            throw TelnetReadFailed("telnet client: the line was closed before \"" + shown(text) +
                                   "\" came; it had received \"" + shown(received_) + "\"");
        // When receive finds the line closed, nothing is thrown here: the loop searches once more,
        // and the check above then reports the close.
        if (!receive(deadline) && !closed_ && Clock::now() >= deadline)
            throw TelnetReadFailed("telnet client: \"" + shown(text) + "\" had not come after " +
                                   std::to_string(limit.count()) + " ms; it had received \"" +
                                   shown(received_) + "\"");
    }
}

void TelnetClient::send_line(const std::string& text) {
    if (socket_ < 0)
        throw std::runtime_error("telnet client: cannot send after hanging up");
    // A negotiation reply that failed during an earlier read may have left its reason here. Once
    // cleared, what is found below comes from this line, from either of its two sends.
    send_failure_.clear();
    telnet_send(telnet_, text.data(), text.size());
    telnet_send(telnet_, "\r\n", 2);
    if (!send_failure_.empty())
        throw std::runtime_error("telnet client: cannot send \"" + shown(text) +
                                 "\": " + send_failure_);
}

// Goes round libtelnet, so a 0xff byte reaches the server as the start of a telnet command, and
// libtelnet's record of the options learns nothing of it.
void TelnetClient::send_raw(std::string_view bytes) {
    if (socket_ < 0)
        throw std::runtime_error("telnet client: cannot send after hanging up");
    if (!write_all(bytes.data(), bytes.size()))
        throw std::runtime_error(std::string("telnet client: cannot send: ") +
                                 std::strerror(errno));
}

void TelnetClient::hang_up() {
    if (socket_ >= 0)
        ::close(socket_);
    // Keeps the destructor or a second call from closing the descriptor again. Text already
    // received can still be taken by read_until.
    socket_ = -1;
}

bool TelnetClient::closed_by_server(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (socket_ >= 0 && !closed_ && Clock::now() < deadline) receive(deadline);
    // False after hang_up(), even where the server had closed first; true at once when an earlier
    // read already saw the close.
    return socket_ >= 0 && closed_;
}

}  // namespace zantok::testing
