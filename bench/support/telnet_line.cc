// A loopback call with as much of telnet as a benchmark's caller needs: IAC commands read past,
// and for a caller that lets the server echo, its WILL ECHO and WILL SGA answered.
#include "bench/support/telnet_line.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace zantok::bench {

namespace {

constexpr unsigned char iac = 255;
constexpr unsigned char will = 251;
constexpr unsigned char wont = 252;
constexpr unsigned char do_ = 253;
constexpr unsigned char dont = 254;
constexpr unsigned char subnegotiation_begins = 250;
constexpr unsigned char subnegotiation_ends = 240;
constexpr unsigned char option_echo = 1;
constexpr unsigned char option_suppress_go_ahead = 3;

}  // namespace

TelnetLine::TelnetLine(uint16_t port, Echo echo, const std::string& from) : echo_(echo) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0)
        throw std::runtime_error(std::string("cannot make a socket to call the board: ") +
                                 std::strerror(errno));
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        const std::string why = std::strerror(errno);
        close();
        throw std::runtime_error("cannot call the board from " + from + ": " + why);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string why = std::strerror(errno);
        close();
        throw std::runtime_error("cannot call the board on 127.0.0.1:" + std::to_string(port) +
                                 ": " + why);
    }
}

TelnetLine::~TelnetLine() {
    close();
}

TelnetLine::TelnetLine(TelnetLine&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      echo_(other.echo_),
      command_(other.command_),
      verb_(other.verb_),
      received_(std::move(other.received_)) {}

void TelnetLine::send(std::string_view bytes, const std::string& what) {
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote =
            ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw std::runtime_error(what +
                                     ": the line failed while sending: " + std::strerror(errno));
        sent += static_cast<size_t>(wrote);
    }
}

bool TelnetLine::read() {
    char buffer[8192];
    ssize_t got;
    while ((got = ::recv(socket_, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
    }
    if (got <= 0)
        return false;
    for (ssize_t i = 0; i < got; ++i) telnet_byte(static_cast<unsigned char>(buffer[i]));
    return true;
}

void TelnetLine::telnet_byte(unsigned char byte) {
    switch (command_) {
        case Command::none:
            if (byte == iac)
                command_ = Command::after_iac;
            else
                received_ += static_cast<char>(byte);
            return;
        case Command::after_iac:
            if (byte == iac) {
                received_ += static_cast<char>(byte);
                command_ = Command::none;
            } else if (byte == will || byte == wont || byte == do_ || byte == dont) {
                verb_ = byte;
                command_ = Command::option;
            } else if (byte == subnegotiation_begins) {
                command_ = Command::subnegotiation;
            } else {
                command_ = Command::none;
            }
            return;
        case Command::option:
            command_ = Command::none;
            if (echo_ == Echo::by_server && verb_ == will &&
                (byte == option_echo || byte == option_suppress_go_ahead)) {
                const char answer[] = {static_cast<char>(iac), static_cast<char>(do_),
                                       static_cast<char>(byte)};
                send(std::string_view(answer, sizeof answer), "the telnet negotiation");
            }
            return;
        case Command::subnegotiation:
            if (byte == iac)
                command_ = Command::subnegotiation_iac;
            return;
        case Command::subnegotiation_iac:
            command_ = byte == subnegotiation_ends ? Command::none : Command::subnegotiation;
            return;
    }
}

bool TelnetLine::take(std::string_view text) {
    const size_t at = received_.find(text);
    if (at == std::string::npos)
        return false;
    received_.erase(0, at + text.size());
    return true;
}

void TelnetLine::close() {
    if (socket_ >= 0)
        ::close(std::exchange(socket_, -1));
}

}  // namespace zantok::bench
