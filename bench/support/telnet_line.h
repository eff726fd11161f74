// One call to a board on loopback, driven by a benchmark that polls many at once: bytes sent as
// they are, what comes kept with telnet's commands taken out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantok::bench {

class TelnetLine {
  public:
    // Whether the caller lets the server echo what is typed. A caller that does answers the
    // server's WILL ECHO and WILL SGA with DO, as a caller's telnet does, and each key it types
    // comes back; one that does not answers nothing, and the server echoes nothing.
    enum class Echo { by_server, none };

    // Connects to 127.0.0.1:port from the loopback address from (every 127.x.y.z is this
    // machine's on Linux, so that the board sees callers of many addresses); a
    // std::runtime_error saying why when it cannot.
    TelnetLine(uint16_t port, Echo echo, const std::string& from = "127.0.0.1");
    ~TelnetLine();
    TelnetLine(TelnetLine&& other) noexcept;
    TelnetLine& operator=(TelnetLine&&) = delete;
    TelnetLine(const TelnetLine&) = delete;
    TelnetLine& operator=(const TelnetLine&) = delete;

    // -1 once closed.
    int socket() const { return socket_; }
    // All of bytes, or a std::runtime_error naming what the line was for (what) when the line
    // fails.
    void send(std::string_view bytes, const std::string& what);
    // One read of what has come (call it when a poll says the socket is readable); false once
    // the server has closed the line.
    bool read();
    // Takes what has come up to and including text, when text has come.
    bool take(std::string_view text);
    // Forgets what has come and no take has taken.
    void forget_received() { received_.clear(); }
    const std::string& received() const { return received_; }
    void close();

  private:
    // Where the reader is in telnet's commands, which may be split across reads.
    enum class Command { none, after_iac, option, subnegotiation, subnegotiation_iac };

    void telnet_byte(unsigned char byte);

    int socket_ = -1;
    Echo echo_;
    Command command_ = Command::none;
    unsigned char verb_ = 0;
    std::string received_;
};

}  // namespace zantok::bench
