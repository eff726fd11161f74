// One caller's line: the socket, the telnet protocol over it (or plain bytes, from the SSH door),
// the line being typed and the output waiting to go; what the caller's lines mean is the
// Dialogue's.
#include "server/session.h"

#include <libtelnet.h>

#include <utility>

#include <asio/write.hpp>

#include "server/board.h"
#include "server/dialogue.h"
#include "server/safe_text.h"
#include "server/serve_limits.h"

namespace zantok::server {

namespace {

// The server echoes and suppresses go-ahead, so that the caller's telnet sends each key as it is
// typed; every other option is refused.
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

void Session::TelnetFree::operator()(telnet_t* telnet) const {
    telnet_free(telnet);
}

// Members are set up in the order the header declares them, so arrival_ is filled before telnet_
// reads it, and the Dialogue, which is handed this session, comes last. telnet_ stays null on a
// plain line, and the other methods take that null to mean that bytes pass through unparsed.
Session::Session(Socket socket, Board& board, int16_t channel, std::string address, Arrival arrival)
    : socket_(std::move(socket)),
      board_(board),
      channel_(channel),
      address_(std::move(address)),
      arrival_(std::move(arrival)),
      telnet_(arrival_.telnet ? telnet_init(options, &Session::on_telnet_event, 0, this) : nullptr),
      budget_(input_burst_bytes, input_bytes_per_second, InputBudget::Clock::now()),
      subnegotiations_(max_subnegotiation_bytes),
      timer_(socket_.get_executor()),
      dialogue_(std::make_unique<Dialogue>(*this, board)) {}

// Defined here because the header only forward-declares Dialogue, and destroying its unique_ptr
// needs the whole type.
Session::~Session() = default;

// The session must already be owned by a shared_ptr, since read_more takes shared_from_this.
void Session::start() {
    if (!arrival_.telnet) {
        // No negotiation happens on a plain line, so the arrival's word stands in for the client's
        // answer to the ECHO offer.
        client_lets_us_echo_ = arrival_.echoes;
        dialogue_->begin_let_in(arrival_.user_id);
        read_more();
        return;
    }
    if (!telnet_) {
        cut_off("the telnet protocol state cannot be made");
        return;
    }
    // These are offers. Echoing starts only when the client's DO ECHO reaches telnet_event and
    // sets client_lets_us_echo_.
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
    dialogue_->begin();
    read_more();
}

void Session::on_telnet_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<Session*>(self)->telnet_event(*event);
}

void Session::telnet_event(const telnet_event_t& event) {
    switch (event.type) {
        case TELNET_EV_DATA:
            // The state is looked at again for each byte: a key that ends a line runs the
            // dialogue, which may close the line, and the rest of the piece must then be dropped.
            for (size_t i = 0; i < event.data.size && state_ == State::open; ++i)
                key(static_cast<unsigned char>(event.data.buffer[i]));
            return;
        // These bytes are already in telnet's form, so they go to queue. Through transmit they
        // would enter telnet_send again and come back here without end.
        case TELNET_EV_SEND:
            queue(event.data.buffer, event.data.size);
            return;
        case TELNET_EV_DO:
            if (event.neg.telopt == TELNET_TELOPT_ECHO)
                client_lets_us_echo_ = true;
            return;
        case TELNET_EV_DONT:
            if (event.neg.telopt == TELNET_TELOPT_ECHO)
                client_lets_us_echo_ = false;
            return;
        case TELNET_EV_ERROR:
            cut_off(std::string("a telnet protocol error: ") + event.error.msg);
            return;
        default:
            return;
    }
}

// One read is under way at a time, because the next is started only by the handler of the last;
// that lets incoming_ be reused. The captured self keeps the session alive until the handler has
// run.
void Session::read_more() {
    if (state_ == State::closed)
        return;
    socket_.async_read_some(asio::buffer(incoming_),
                            [self = shared_from_this()](const std::error_code& error, size_t size) {
                                if (self->state_ == State::closed)
                                    return;
                                if (error) {
                                    // While draining, the caller's hang-up is the expected end, so
                                    // it is neither reported nor told to the dialogue.
                                    if (self->state_ == State::draining) {
                                        self->close_now();
                                        return;
                                    }
                                    self->board_.report(self->channel_, "hang-up",
                                                        "the caller hung up");
                                    // Closed before the dialogue hears of it, so that whatever it
                                    // sends is dropped. seated_ is still set, which leaves the
                                    // release of the channel to close_now.
                                    self->state_ = State::closed;
                                    self->dialogue_->hung_up();
                                    self->close_now();
                                    return;
                                }
                                self->received(self->incoming_.data(), size);
                                self->read_more();
                            });
}

void Session::received(const char* bytes, size_t size) {
    // Once the line is closing, what the caller sends is read and dropped.
    if (state_ != State::open)
        return;
    // The budget is charged for raw bytes before any parsing, so telnet commands count as well as
    // typed keys.
    if (!budget_.spend(size, InputBudget::Clock::now())) {
        flooded("more input than " + std::to_string(input_burst_bytes) + " bytes at once and " +
                std::to_string(input_bytes_per_second) + " a second");
        return;
    }
    if (!telnet_) {
        for (size_t i = 0; i < size && state_ == State::open; ++i)
            key(static_cast<unsigned char>(bytes[i]));
        return;
    }
    // Checked before libtelnet is given the piece, so one that goes past the limit is not parsed
    // at all.
    if (!subnegotiations_.pass(std::string_view(bytes, size))) {
        flooded("a telnet subnegotiation longer than " + std::to_string(max_subnegotiation_bytes) +
                " bytes");
        return;
    }
    telnet_recv(telnet_.get(), bytes, size);
}

// Unlike cut_off, this leaves the state open while the dialogue ends the call, since send drops
// everything once the state is anything else.
void Session::flooded(const std::string& why) {
    board_.report(channel_, "cut off", "the line is cut off: " + why, {{"why", why}});
    // The caller is told and logged off, and the line closes once that is sent.
    dialogue_->end_call(CallEnd::cut_off);
    close_after_output();
}

void Session::key(unsigned char byte) {
    // Only a key the line takes starts the idle time again: a NUL, a dropped byte, a key that
    // comes while the host is busy and a full line's bell keep no line open.
    if (ignoring_keys_)
        return;
    const bool echo = client_lets_us_echo_ && echo_typed_;
    const LineEditor::Key fed = editor_.feed(byte);
    if (fed == LineEditor::Key::kept || fed == LineEditor::Key::erased ||
        fed == LineEditor::Key::line_end)
        board_.key_from(channel_);
    switch (fed) {
        case LineEditor::Key::kept:
            if (echo) {
                const std::string& typed = editor_.last_kept();
                transmit(typed.data(), typed.size());
                at_line_start_ = false;
            }
            break;
        case LineEditor::Key::erased:
            // A character is rubbed out as one column, whatever bytes it took.
            if (echo)
                transmit("\b \b", 3);
            break;
        case LineEditor::Key::bell:
            transmit("\a", 1);
            break;
        case LineEditor::Key::line_end: {
            board_.set_mid_line(channel_, false);
            // The line end is echoed even when echo_typed_ is off, so the text after a password
            // still begins on a new line.
            if (client_lets_us_echo_)
                send("\n");
            at_line_start_ = true;
            // The old prompt goes before the dialogue runs, because the dialogue may set the next
            // one; clearing it afterwards would lose that.
            prompt_.clear();
            dialogue_->line(editor_.take_line());
            return;
        }
        case LineEditor::Key::ignored:
            return;
    }
    board_.set_mid_line(channel_, editor_.mid_line());
}

void Session::send(std::string_view text) {
    if (state_ != State::open || text.empty())
        return;
    const std::string lines = network_lines(text);
    transmit(lines.data(), lines.size());
    at_line_start_ = text.back() == '\n';
}

void Session::prompt(std::string_view text) {
    editor_.clear();
    board_.set_mid_line(channel_, false);
    prompt_ = std::string(text);
    send(text);
}

// With the prompt "Name? " and "Jo" typed, the caller gets a line end, the text, a line end if the
// text had none, then "Name? " and "Jo" again. A password being typed is not shown, since
// echo_typed_ is off.
void Session::between_lines(std::string_view text) {
    if (state_ != State::open || text.empty())
        return;
    if (!at_line_start_)
        send("\n");
    send(text);
    if (!at_line_start_)
        send("\n");
    if (!prompt_.empty()) {
        send(prompt_);
        if (echo_typed_ && client_lets_us_echo_)
            send(editor_.typed());
    }
}

void Session::after(std::chrono::seconds delay, std::function<void()> what) {
    timer_.expires_after(delay);
    timer_.async_wait(
        [self = shared_from_this(), what = std::move(what)](const std::error_code& error) {
            // A wait replaced or cancelled arrives with an error. The state check covers one that
            // had already run out when the line closed.
            if (!error && self->state_ == State::open)
                what();
        });
}

// On telnet the bytes take a detour: telnet_send escapes them and raises TELNET_EV_SEND, whose
// handler calls queue.
void Session::transmit(const char* bytes, size_t size) {
    if (telnet_)
        telnet_send(telnet_.get(), bytes, size);
    else
        queue(bytes, size);
}

void Session::queue(const char* bytes, size_t size) {
    if (state_ == State::closed)
        return;
    // queued_bytes_ includes the piece being written, as it is subtracted only when its write
    // completes. A piece that would pass the limit is not queued, and the line is cut off.
    if (queued_bytes_ + size > max_queued_output_bytes) {
        cut_off("more than " + std::to_string(max_queued_output_bytes) +
                " bytes of output waiting for a caller who does not read them");
        return;
    }
    outgoing_.emplace_back(bytes, size);
    queued_bytes_ += size;
    if (!writing_)
        write_next();
}

// Called only when no write is under way, since two async_write operations at once could mix their
// bytes. It carries itself on from its own handler until the queue is empty.
void Session::write_next() {
    if (outgoing_.empty()) {
        writing_ = false;
        if (state_ == State::closing)
            close_line();
        return;
    }
    writing_ = true;
    // The front piece stays in the deque until the handler runs, because the write reads from it.
    // Adding to a deque's end leaves references to its elements valid, so queue may append
    // meanwhile.
    asio::async_write(socket_, asio::buffer(outgoing_.front()),
                      [self = shared_from_this()](const std::error_code& error, size_t) {
                          // close_now left the front piece for this write; now it can go too.
                          if (self->state_ == State::closed) {
                              self->writing_ = false;
                              self->outgoing_.clear();
                              return;
                          }
                          self->queued_bytes_ -= self->outgoing_.front().size();
                          self->outgoing_.pop_front();
                          if (error) {
                              // The read side notices the hang-up and logs the caller off.
                              self->outgoing_.clear();
                              self->queued_bytes_ = 0;
                              self->writing_ = false;
                              return;
                          }
                          self->write_next();
                      });
}

void Session::close_after_output() {
    if (state_ != State::open)
        return;
    state_ = State::closing;
    // A waiting after() must not run on a line that is closing, and close_line needs the timer for
    // the drain.
    timer_.cancel();
    if (!writing_)
        close_line();
}

void Session::cut_off(const std::string& why) {
    if (state_ == State::closed)
        return;
    board_.report(channel_, "cut off", "the line is cut off: " + why, {{"why", why}});
    // Closed first, so that logging the caller off sends nothing.
    state_ = State::closed;
    // seated_ is already false once the line drains; the call is then over and its channel may be
    // another caller's.
    if (seated_)
        dialogue_->end_call(CallEnd::cut_off);
    close_now();
}

void Session::close_line() {
    if (state_ == State::draining || state_ == State::closed)
        return;
    std::error_code error;
    // Only the sending side is shut: the caller sees the end of the output, while read_more goes
    // on taking what still arrives.
    socket_.shutdown(Socket::shutdown_send, error);
    if (error || state_ == State::closed) {
        close_now();
        return;
    }
    state_ = State::draining;
    // Cleared before the release, so that close_now does not release the channel a second time
    // when it may belong to someone else.
    seated_ = false;
    board_.release_channel(channel_);
    timer_.expires_after(std::chrono::seconds(drain_seconds));
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error)
            self->close_now();
    });
}

// May run more than once for a line: cancelling and closing again do no harm, and the exchange on
// seated_ releases the channel once at most. Closing the socket makes a pending read or write
// complete, and their handlers find the state closed.
void Session::close_now() {
    state_ = State::closed;
    timer_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
    // A write under way still reads its buffer until its handler runs; the rest can go now.
    while (outgoing_.size() > (writing_ ? 1u : 0u)) outgoing_.pop_back();
    if (std::exchange(seated_, false))
        board_.release_channel(channel_);
}

}  // namespace zantok::server
