// The board's front door: accepts each call and seats it on a free channel, or says that every
// line is busy.
#include "server/listener.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "runtime/host_error.h"
#include "server/board.h"
#include "server/safe_text.h"
#include "server/serve_limits.h"
#include "server/session.h"

namespace zantok::server {

namespace {

// The words for a call when every line is busy: a board of one line says "the line".
HostText busy_words(const Board& board) {
    return board.channel_count() == 1 ? HostText::line_busy : HostText::lines_busy;
}

// A call beyond the channels: the words that every line is busy, then the line closes.
struct BusyLine : std::enable_shared_from_this<BusyLine> {
    BusyLine(asio::generic::stream_protocol::socket line, std::string text)
        : socket(std::move(line)), words(std::move(text)), limit(socket.get_executor()) {}
    void drain() {
        socket.async_read_some(asio::buffer(scratch),
                               [self = shared_from_this()](const std::error_code& error, size_t) {
                                   if (error)
                                       return self->close();
                                   self->drain();
                               });
    }
    void close() {
        std::error_code ignored;
        limit.cancel();
        socket.close(ignored);
    }
    asio::generic::stream_protocol::socket socket;
    std::string words;
    asio::steady_timer limit;
    std::array<char, 512> scratch{};
};

}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
    const asio::ip::address address = endpoint.address();
    // Appended piece by piece: GCC 12 takes a literal + a temporary string in a release build
    // for an overlapping copy.
    std::string shown;
    if (address.is_v6())
        shown.append("[").append(address.to_string()).append("]");
    else
        shown.append(address.to_string());
    return shown.append(":").append(std::to_string(endpoint.port()));
}

Listener::Listener(asio::io_context& loop, Board& board, const std::string& host, uint16_t port)
    : loop_(loop), board_(board), acceptor_(loop), pause_(loop) {
    std::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    if (error)
        throw HostError("cannot listen on \"" + host + "\": it is not an IPv4 or IPv6 address");
    const asio::ip::tcp::endpoint endpoint(address, port);
    const std::string where = endpoint_text(endpoint);
    acceptor_.open(endpoint.protocol(), error);
    if (!error)
        acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw HostError("cannot listen on " + where + ": " + error.message());
}

std::string Listener::address() const {
    std::error_code error;
    return endpoint_text(acceptor_.local_endpoint(error));
}

void Listener::start() {
    accept_next();
}

void Listener::stop() {
    std::error_code ignored;
    pause_.cancel();
    acceptor_.close(ignored);
}

void Listener::accept_next() {
    acceptor_.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open())
            return;
        // asio's error codes hold the system's errno (its own category, so no std::errc matches).
        if (error && (error.value() == EMFILE || error.value() == ENFILE))
            return out_of_descriptors(error);
        if (!error && short_of_descriptors_) {
            short_of_descriptors_ = false;
            board_.report(std::nullopt, "descriptors again",
                          "file descriptors are free again: calls are served",
                          {{"door", "telnet"}});
        }
        if (!error) {
            std::error_code ignored;
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            const std::string address = endpoint_text(socket.remote_endpoint(ignored));
            std::optional<int16_t> channel = board_.free_channel();
            std::optional<LogonLines::Place> place;
            if (channel)
                place = board_.logon_lines().take(address);
            if (!channel) {
                all_lines_busy(board_, Session::Socket(std::move(socket)), address, true);
            } else if (!place) {
                too_many_from_address(board_, Session::Socket(std::move(socket)), address);
            } else {
                auto session = std::make_shared<Session>(Session::Socket(std::move(socket)), board_,
                                                         *channel, address);
                board_.seat(*channel, session, std::move(place));
                board_.report(*channel, "call", "a call from " + address, {{"address", address}});
                session->start();
            }
        }
        accept_next();
    });
}

void Listener::out_of_descriptors(const std::error_code& error) {
    if (!short_of_descriptors_) {
        short_of_descriptors_ = true;
        board_.report(std::nullopt, "out of descriptors",
                      "out of file descriptors: " + error.message() +
                          "; calls are told the lines are busy until some close",
                      {{"error", error.message()}, {"door", "telnet"}});
    }
    std::error_code ignored;
    acceptor_.non_blocking(true, ignored);
    spare_.turn_away(acceptor_.native_handle(),
                     words_on_the_line(board_, busy_words(board_), true));
    pause_.expires_after(accept_pause_out_of_descriptors);
    pause_.async_wait([this](const std::error_code& error) {
        if (!error && acceptor_.is_open())
            accept_next();
    });
}

std::string words_on_the_line(Board& board, HostText which, bool telnet) {
    // No telnet is spoken on a line that closes at once; only a 0xff byte needs doubling.
    std::string words;
    for (char c : network_lines(board.text(which, std::nullopt)))
        words += telnet && c == '\xff' ? std::string("\xff\xff") : std::string(1, c);
    return words;
}

namespace {

// Sends words on a line that is turned away and lets it go once they have gone: what the caller's
// telnet still sends is read until it hangs up, so that closing loses none of the words; a
// caller that stays is let go after ten seconds.
void tell_and_let_go(asio::generic::stream_protocol::socket socket, std::string words) {
    auto line = std::make_shared<BusyLine>(std::move(socket), std::move(words));
    asio::async_write(
        line->socket, asio::buffer(line->words), [line](const std::error_code& error, size_t) {
            if (error)
                return line->close();
            std::error_code ignored;
            line->socket.shutdown(asio::generic::stream_protocol::socket::shutdown_send, ignored);
            line->limit.expires_after(turned_away_line_lingers);
            line->limit.async_wait([line](const std::error_code&) { line->close(); });
            line->drain();
        });
}

}  // namespace

void all_lines_busy(Board& board, asio::generic::stream_protocol::socket socket,
                    const std::string& address, bool telnet) {
    const int16_t lines = board.channel_count();
    board.report(std::nullopt, "busy",
                 "a call from " + address + ": " +
                     (lines == 1 ? std::string("the line is busy")
                                 : "all " + std::to_string(lines) + " lines are busy"),
                 {{"address", address}});
    tell_and_let_go(std::move(socket), words_on_the_line(board, busy_words(board), telnet));
}

void too_many_from_address(Board& board, asio::generic::stream_protocol::socket socket,
                           const std::string& address) {
    board.report_too_many_from(address, "telnet");
    tell_and_let_go(std::move(socket),
                    words_on_the_line(board, HostText::too_many_from_address, true));
}

}  // namespace zantok::server
