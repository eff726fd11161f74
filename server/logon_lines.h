// How many lines each calling address has at the logon prompts, over both doors, so that one
// address cannot hold every line by calling and never logging on.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zantok::server {

// Thread-safe: the telnet door takes places on the loop's thread, the SSH door on its own.
class LogonLines {
  public:
    explicit LogonLines(size_t most_per_address) : most_per_address_(most_per_address) {}
    LogonLines(const LogonLines&) = delete;
    LogonLines& operator=(const LogonLines&) = delete;

    // A line's place at the logon prompts, given back when it is let go: once the caller is
    // on-line (or let in by the SSH door), or the line closes. It must not outlive its LogonLines.
    class Place {
      public:
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

      private:
        friend class LogonLines;
        Place(LogonLines* lines, std::string address)
            : lines_(lines), address_(std::move(address)) {}
        void give_back() noexcept;

        LogonLines* lines_;
        std::string address_;
    };

    // A place for a call from address ("host:port" or the host alone; the port is not counted),
    // or nothing when as many lines from its host are at the logon prompts already.
    std::optional<Place> take(const std::string& address);
    // The lines from address's host at the logon prompts now.
    size_t taken(const std::string& address) const;
    size_t most_per_address() const { return most_per_address_; }

  private:
    size_t most_per_address_;
    mutable std::mutex mutex_;
    std::map<std::string, size_t> taken_;
};

}  // namespace zantok::server
