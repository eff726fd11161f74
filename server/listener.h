// The board's front door: accepts each call and seats it on a free channel, or says that every
// line is busy.
#pragma once

#include <cstdint>
#include <string>

#include <asio/generic/stream_protocol.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "server/host_texts.h"
#include "server/spare_descriptor.h"

namespace zantok::server {

class Board;

class Listener {
  public:
    // Listens on host (an address, not a name) and port; a HostError saying why when it cannot.
    Listener(asio::io_context& loop, Board& board, const std::string& host, uint16_t port);

    // "127.0.0.1:2323", with the port the system gave when port 0 was asked for.
    std::string address() const;
    void start();
    // Takes no more calls.
    void stop();

  private:
    void accept_next();
    // The system has no descriptor for the call: it is turned away with the spare one, the
    // sysop told once, and accepts wait a moment.
    void out_of_descriptors(const std::error_code& error);

    asio::io_context& loop_;
    Board& board_;
    asio::ip::tcp::acceptor acceptor_;
    SpareDescriptor spare_;
    asio::steady_timer pause_;
    bool short_of_descriptors_ = false;  // told the sysop, and not yet that calls are served again
};

// A host text without a caller's names, as it goes on the line (telnet: a 0xff byte doubled).
std::string words_on_the_line(Board& board, HostText which, bool telnet);

// Tells a caller beyond the channels that all lines are busy and lets the line go once the words
// have gone (or a caller who stays has had ten seconds). telnet: the line speaks telnet (a 0xff
// byte of the words is doubled); else the words go as they are, from the SSH door.
void all_lines_busy(Board& board, asio::generic::stream_protocol::socket line,
                    const std::string& address, bool telnet);

// Tells a telnet caller whose address has as many lines at the logon prompts as it may that it
// has too many, and lets the line go as all_lines_busy does.
void too_many_from_address(Board& board, asio::generic::stream_protocol::socket line,
                           const std::string& address);

// "ADDRESS:PORT" of an endpoint, the IPv6 address in brackets.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

}  // namespace zantok::server
