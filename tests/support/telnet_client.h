// A blocking telnet client for the tests: calls a server on loopback as a caller's telnet does.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace zantok::testing {

// What read_until throws when its text has not come: the limit passed, or the server closed the
// line first. The message shows what had come instead.
struct TelnetReadFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One call to 127.0.0.1:port, speaking telnet through libtelnet. It answers the server's
// negotiation as an ordinary client does: it lets the server echo (WILL ECHO is answered DO
// ECHO, and the client then does not echo itself: echo_off()) and suppress go-ahead, offers its
// terminal type ("ANSI") and window size (80 by 24) when asked, and refuses every other option.
// What the server sends is kept, unescaped, until a read_until takes it.
//
// Every wait has a limit, as a safety net so that a broken server fails a test instead of hanging
// it; no test should depend on how soon anything arrives.
class TelnetClient {
  public:
    // Connects; a std::runtime_error saying why when it cannot.
    explicit TelnetClient(uint16_t port);
    // Connects from the loopback address from ("127.0.0.2": every 127.x.y.z is this machine's on
    // Linux), so that the server sees a caller of another address.
    TelnetClient(uint16_t port, const std::string& from);
    ~TelnetClient();
    TelnetClient(const TelnetClient&) = delete;
    TelnetClient& operator=(const TelnetClient&) = delete;

    // Everything received up to and including text, which is taken from what is kept; what came
    // after it stays for the next read. TelnetReadFailed when the limit passes or the server
    // closes the line before text has come.
    std::string read_until(const std::string& text, std::chrono::milliseconds limit);
    // text as a line of input: escaped for telnet (a 0xff byte doubled) and ended with CR LF.
    void send_line(const std::string& text);
    // bytes as they are, unescaped: half a line, a telnet command, a flood.
    void send_raw(std::string_view bytes);
    // True while the server has said it will echo, so that the client shows nothing typed: the
    // password prompt. Reads nothing; call it after a read_until.
    bool echo_off() const { return server_echoes_; }
    // Closes the line at once, as a caller's hanging up does.
    void hang_up();
    // Waits for the server to close the line, keeping whatever it sends meanwhile: true when it
    // did, false when the limit passed first.
    bool closed_by_server(std::chrono::milliseconds limit);
    // What has come and no read_until has taken yet.
    const std::string& pending() const { return received_; }

  private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    // False when the line would not take it all (errno says why).
    bool write_all(const char* data, size_t size);
    // Waits at most until deadline for bytes and feeds them to libtelnet; false when none came
    // before the deadline or the line is closed.
    bool receive(std::chrono::steady_clock::time_point deadline);

    int socket_ = -1;
    telnet_t* telnet_ = nullptr;
    std::string received_;
    bool after_cr_ = false;  // the last byte received was a CR
    bool server_echoes_ = false;
    bool closed_ = false;         // the server closed the line
    std::string protocol_error_;  // libtelnet's error, thrown once it has returned
    std::string send_failure_;    // why the latest send through libtelnet did not go out
};

}  // namespace zantok::testing
