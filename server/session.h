// One caller's line: the socket, the telnet protocol over it (or plain bytes, from the SSH door),
// the line being typed and the output waiting to go; what the caller's lines mean is the
// Dialogue's.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/generic/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include "server/input_budget.h"
#include "server/line_editor.h"
#include "server/subnegotiation_guard.h"

struct telnet_t;
union telnet_event_t;

namespace zantok::server {

class Board;
class Dialogue;

// Which door a caller came in by. Telnet is spoken on a line from the telnet door. From the SSH
// door come plain bytes (the door speaks SSH to the caller): the server echoes when the caller's
// client asked for a terminal, and the caller is known already, so that the dialogue begins at
// the logon check.
struct Arrival {
    bool telnet = true;
    bool echoes = true;     // a plain line only: whether what is typed is echoed
    std::string user_id{};  // a plain line only: the user-id the door let in
};

// Kept alive by the board while its channel is taken and by each of its pending operations. A
// caller that breaks a limit (a flood of input, an endless subnegotiation, output it does not
// read, a telnet protocol error) is cut off; nothing a caller does holds up the loop.
class Session : public std::enable_shared_from_this<Session> {
  public:
    using Socket = asio::generic::stream_protocol::socket;
    Session(Socket socket, Board& board, int16_t channel, std::string address,
            Arrival arrival = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // On telnet, negotiates (the server echoes and suppresses go-ahead) and greets; from the SSH
    // door, goes to the logon check of the user the door let in. Then starts reading.
    void start();

    int16_t channel() const { return channel_; }
    // The caller's address and port, "127.0.0.1:40312".
    const std::string& address() const { return address_; }
    bool line_open() const { return state_ == State::open; }

    // --- Output ----------------------------------------------------------------------------------
    // Sends a text as it is (its LF as CR LF).
    void send(std::string_view text);
    // Sends a prompt and keeps it, to show again after a text that comes between lines.
    void prompt(std::string_view text);
    // A text that comes unasked (a warning, a notice): on lines of its own, then the prompt and
    // what was typed of the line again.
    void between_lines(std::string_view text);
    // No prompt waits for an answer any more: the call is ending.
    void no_prompt() { prompt_.clear(); }
    // Whether typed characters are echoed: not those of a password.
    void echo_typed(bool echo) { echo_typed_ = echo; }
    // Ignores the keys that come while the host is busy with the last line (a password check,
    // a delay after a failed logon).
    void ignore_keys(bool ignore) { ignoring_keys_ = ignore; }
    // Calls what after seconds of real time, unless the line has closed by then. One call waits
    // at a time: the session has one timer, so an after() made before the last one's what ran
    // takes its place, and that what is never called. Closing the line (close_after_output,
    // cut_off) cancels what waits, and the drain that follows takes the timer for itself.
    void after(std::chrono::seconds delay, std::function<void()> what);

    // --- Ending ----------------------------------------------------------------------------------
    // Takes no more input and closes the line once what waits to be sent has gone.
    void close_after_output();
    // Closes the line at once; what waits to be sent is dropped.
    void cut_off(const std::string& why);

    Dialogue& dialogue() { return *dialogue_; }

  private:
    // closing: what waits to be sent goes, then the server's side is shut; draining: what the
    // caller still sends is read until it hangs up too, so that closing loses none of the output.
    enum class State { open, closing, draining, closed };
    struct TelnetFree {
        void operator()(telnet_t* telnet) const;
    };

    static void on_telnet_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void telnet_event(const telnet_event_t& event);
    void read_more();
    void received(const char* bytes, size_t size);
    // A caller past an input limit: told, logged off, and the line closed.
    void flooded(const std::string& why);
    void key(unsigned char byte);
    // Bytes to the caller: through telnet, or as they are on a plain line.
    void transmit(const char* bytes, size_t size);
    void queue(const char* bytes, size_t size);
    void write_next();
    // Shuts the server's side and lets the caller hang up (or closes at once when the socket
    // failed); the channel is free from here on.
    void close_line();
    void close_now();

    Socket socket_;
    Board& board_;
    int16_t channel_;
    std::string address_;
    Arrival arrival_;
    std::unique_ptr<telnet_t, TelnetFree> telnet_;
    std::array<char, 4096> incoming_{};
    std::deque<std::string> outgoing_;
    size_t queued_bytes_ = 0;
    bool writing_ = false;
    LineEditor editor_;
    InputBudget budget_;
    SubnegotiationGuard subnegotiations_;
    bool client_lets_us_echo_ = false;
    bool echo_typed_ = true;
    bool ignoring_keys_ = false;
    bool at_line_start_ = true;
    std::string prompt_;
    State state_ = State::open;
    bool seated_ = true;  // the channel is this line's until it closes or drains
    // after()'s while the line is open, the drain's once it closes: never both at once.
    asio::steady_timer timer_;
    std::unique_ptr<Dialogue> dialogue_;
};

}  // namespace zantok::server
