// The board's SSH door: a thread of its own speaks SSH to every caller who comes in by it, lets
// in those whose password or public key is the account's, and hands the board a plain line (one
// end of a socket pair) for each, which the board serves as it serves a telnet caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/io_context.hpp>

#include "server/password_checker.h"
#include "server/spare_descriptor.h"
#include "server/ssh_handles.h"

namespace zantok::server {

class Board;

class SshDoor {
  public:
    // Listens on host (an address, not a name) and port, serving host_key (which the door
    // keeps); a HostError saying why when it cannot. Nothing is taken until start(). A caller
    // who has not logged on within logon_grace of the call is let go.
    SshDoor(asio::io_context& loop, Board& board, const std::filesystem::path& directory,
            const std::string& host, uint16_t port, SshKey host_key,
            std::chrono::milliseconds logon_grace);
    // Stops the door's thread. A caller on the board is let go once what the board sent has
    // gone to the caller's client (within shutdown_grace_seconds); the others at once.
    ~SshDoor();
    SshDoor(const SshDoor&) = delete;
    SshDoor& operator=(const SshDoor&) = delete;

    // "127.0.0.1:2222", with the port the system gave when port 0 was asked for.
    const std::string& address() const { return address_; }
    // Starts the door's thread.
    void start();
    // On the loop: takes no more calls, and seats no caller who is still logging on.
    void stop();

    struct Caller;

  private:
    // --- The door's thread -----------------------------------------------------------------
    void run();
    void accept_calls();
    // The system has no descriptor for the call: it is closed with the spare one, the sysop
    // told once, and the listening socket left unwatched for a moment.
    void out_of_descriptors(int error);
    void serve(Caller& caller);
    void handle_message(Caller& caller, ssh_message message);
    void ask_password(Caller& caller, ssh_message message);
    void password_checked(uint64_t caller_id, PasswordChecker::Verdict verdict);
    void seat(Caller& caller);
    void move_bytes(Caller& caller);
    bool finished(Caller& caller);
    void let_go(Caller& caller);
    // Work handed to the door's thread from the loop's, done on its next round.
    void to_door(std::function<void()> work);

    bool channel_request(Caller& caller, ssh_message message, int subtype);
    // A public key request answered: true when the key is the user's (and the signature, if
    // any, good); false leaves the default refusal to the caller of this.
    bool offered_key(Caller& caller, ssh_message message);
    bool key_known(const std::string& user_id, ssh_key key);
    void watch_channel(Caller& caller);

    // --- The loop's thread -----------------------------------------------------------------
    void check_on_loop(uint64_t caller_id, std::string user_id, std::string password,
                       std::string address, int failures);
    void seat_on_loop(int fd, std::string address, std::string user_id, bool echoes);

    asio::io_context& loop_;
    Board& board_;
    std::filesystem::path directory_;
    std::chrono::milliseconds logon_grace_;
    std::string address_;
    int listening_ = -1;
    int wake_ = -1;  // an eventfd: work waits in to_door_
    SshBind bind_;
    SshEvent event_;
    std::thread thread_;

    // The door's thread's own.
    std::map<uint64_t, std::unique_ptr<Caller>> callers_;
    uint64_t next_id_ = 1;
    bool calls_ready_ = false;
    SpareDescriptor spare_;
    std::optional<std::chrono::steady_clock::time_point> accepts_resume_at_;
    bool short_of_descriptors_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stop_deadline_{};

    std::mutex mutex_;
    std::deque<std::function<void()>> to_door_;
    bool finish_ = false;

    // The loop's own.
    bool seating_ = true;
};

}  // namespace zantok::server
