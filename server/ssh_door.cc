// The board's SSH door: a thread of its own speaks SSH to every caller who comes in by it, lets
// in those whose password or public key is the account's, and hands the board a plain line (one
// end of a socket pair) for each, which the board serves as it serves a telnet caller.
#include "server/ssh_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "runtime/host_error.h"
#include "server/board.h"
#include "server/listener.h"
#include "server/logon_lines.h"
#include "server/serve_limits.h"
#include "server/session.h"
#include "server/ssh_key_file.h"
#include "server/ssh_limits.h"

namespace zantok::server {

namespace {

using Clock = std::chrono::steady_clock;

// What the client is told it may try, both when its session is made and again with each refusal.
constexpr int auth_methods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY;

// Reads errno, so it has to be called before anything that could overwrite it, such as the close
// of the socket that failed.
std::string system_error(const std::string& doing) {
    return doing + ": " + std::strerror(errno);
}

// "ADDRESS:PORT" of a socket address, the IPv6 address in brackets.
std::string address_text(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return std::string("[") + text + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

// Returns a listening socket that does not block, which the caller must close, and sets where to
// the address it is bound to. Throws HostError when the host is not an address or the socket
// cannot be set up; no descriptor is left open then.
int listen_on(const std::string& host, uint16_t port, std::string& where) {
    sockaddr_storage address{};
    socklen_t size = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    // IPv4 is tried first and IPv6 second, so "::1" fails here and is taken by the next test.
    // Nothing is looked up, so a host name fails both.
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        size = sizeof v4;
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        size = sizeof v6;
    } else {
        throw HostError("cannot listen for SSH on \"" + host +
                        "\": it is not an IPv4 or IPv6 address");
    }
    where = address_text(address);
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw HostError(system_error("cannot listen for SSH on " + where));
    // Lets the board bind again soon after a restart, while connections of the last run may still
    // linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const std::string why = system_error("cannot listen for SSH on " + where);
        ::close(fd);
        throw HostError(why);
    }
    // With port 0 the system picks the port, so the address is read back to show the real one.
    // Should that fail, where keeps the address that was asked for.
    socklen_t bound_size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &bound_size) == 0)
        where = address_text(address);
    return fd;
}

// libssh's text, or "" for none.
std::string text_of(const char* text) {
    return text ? text : "";
}

// Whether a user name could be typed at the telnet door's "User-id:": no control character and
// at most the longest line, counted as the line counts characters. Another is refused unchecked.
bool typable_user_id(const std::string& name) {
    // Counts UTF-8 characters by skipping continuation bytes: "é" is the bytes C3 A9, and A9
    // masked with C0 gives 80, so the pair counts once. An empty name is refused too.
    size_t characters = 0;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        if ((byte & 0xc0) != 0x80)
            ++characters;
    }
    return characters > 0 && characters <= max_line_length;
}

// The words of the sysop's view for each verdict but matches, and its JSON value: the telnet
// dialogue's own.
std::pair<std::string, std::string> why_failed(PasswordChecker::Verdict verdict) {
    switch (verdict) {
        case PasswordChecker::Verdict::unknown_user_id:
            return {"there is no account of that user-id", "unknown user-id"};
        case PasswordChecker::Verdict::no_password:
            return {"the account has no password", "no password"};
        case PasswordChecker::Verdict::wrong_password:
            return {"the password is wrong", "wrong password"};
        case PasswordChecker::Verdict::not_checked:
        case PasswordChecker::Verdict::matches:
            break;
    }
    return {"the password cannot be checked", "not checked"};
}

}  // namespace

// One caller at the door, from the TCP connection to its end. The door's thread's only.
struct SshDoor::Caller {
    // The phases go forward in this order, except that a wrong password leads from checking back
    // to logging_on, and an accepted key goes from logging_on straight to let_in. let_in means
    // proven but without a shell yet; seated means the shell was granted.
    enum class Phase { key_exchange, logging_on, checking, let_in, seated };

    SshDoor* door = nullptr;
    // Work that comes back from the loop's thread names the caller by this id, not by pointer, as
    // the caller may be gone by then.
    uint64_t id = 0;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    std::string address;
    Phase phase = Phase::key_exchange;
    // Runs from the accept until a shell is granted, so a caller who is let in and then asks for
    // nothing is let go as well.
    Clock::time_point logon_deadline{};
    // Counts every authentication request, offered keys included, while failed_passwords counts
    // only passwords the checker did not match.
    int auth_tries = 0;
    int failed_passwords = 0;
    ssh_message waiting = nullptr;  // a password request waiting for the check's verdict
    std::string waiting_user;
    std::string user_id;  // once let in
    // Its address's place at the logon prompts until it is let in.
    std::optional<LogonLines::Place> at_logon_prompts;
    bool terminal = false;
    bool gone = false;  // let go: removed after this round

    // The board's side: the door's end of the socket pair.
    int board = -1;
    // Whether board is registered with the event at present; move_bytes and let_go rely on it to
    // add and remove the descriptor in pairs.
    bool board_watched = false;
    // The event holds this member's address while board is watched, so a Caller must not move in
    // memory; callers_ keeps each behind a unique_ptr.
    bool board_readable = false;
    bool board_ended = false;  // the board closed its side
    bool board_shut = false;   // the caller's end of input is passed on
    std::string to_caller;
    std::string to_board;
    bool caller_ended = false;  // the caller's EOF or close of the channel
    bool channel_closing = false;
    Clock::time_point closing_deadline{};

    // libssh keeps a pointer to this struct rather than a copy, so it has to live as long as the
    // channel does.
    ssh_channel_callbacks_struct channel_callbacks{};
};

namespace {

SshDoor::Caller& caller_of(void* userdata) {
    return *static_cast<SshDoor::Caller*>(userdata);
}

// The result tells libssh how many bytes were consumed. With room for 10 bytes and 25 arriving, 10
// are stored and 10 is returned. Bytes of the stderr stream are reported as consumed and dropped.
int on_data(ssh_session, ssh_channel, void* data, uint32_t size, int is_stderr, void* userdata) {
    SshDoor::Caller& caller = caller_of(userdata);
    if (is_stderr)
        return static_cast<int>(size);
    // Past the limit the rest stays with libssh, whose window then makes the client wait.
    const size_t room = most_ssh_input_waiting > caller.to_board.size()
                            ? most_ssh_input_waiting - caller.to_board.size()
                            : 0;
    const size_t taken = std::min<size_t>(room, size);
    caller.to_board.append(static_cast<const char*>(data), taken);
    return static_cast<int>(taken);
}

// Only noted here: move_bytes passes the end on after to_board has emptied, so the last input is
// not lost.
void on_eof(ssh_session, ssh_channel, void* userdata) {
    caller_of(userdata).caller_ended = true;
}

void on_close(ssh_session, ssh_channel, void* userdata) {
    caller_of(userdata).caller_ended = true;
}

// Only raises the flag that was registered with the descriptor; the reading or accepting is done
// later in the door's pass, outside the poll.
int on_fd_ready(socket_t, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return 0;
}

}  // namespace

// The descriptors are plain ints, and the destructor does not run when a constructor throws, so
// each failure after listen_on closes them by hand before throwing.
SshDoor::SshDoor(asio::io_context& loop, Board& board, const std::filesystem::path& directory,
                 const std::string& host, uint16_t port, SshKey host_key,
                 std::chrono::milliseconds logon_grace)
    : loop_(loop), board_(board), directory_(directory), logon_grace_(logon_grace) {
    ssh_init();
    listening_ = listen_on(host, port, address_);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        ::close(listening_);
        throw HostError(system_error("cannot make the SSH door's wake-up"));
    }
    bind_.reset(ssh_bind_new());
    event_.reset(ssh_event_new());
    // Turns off libssh's reading of the system's SSH server configuration, so the door depends on
    // nothing but what is set here.
    int no = 0;
    if (!bind_ || !event_ ||
        ssh_bind_options_set(bind_.get(), SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_bind_options_set(bind_.get(), SSH_BIND_OPTIONS_IMPORT_KEY, host_key.get()) != SSH_OK) {
        ::close(listening_);
        ::close(wake_);
        throw HostError("cannot set the SSH door up with the host key");
    }
    // The bind owns the key from here on and frees it with itself.
    host_key.release();
}

SshDoor::~SshDoor() {
    // The thread exists only if start was called. Until the join the callers and the event are the
    // door's thread's; after it they may be touched here.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            finish_ = true;
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    // Callers are let go while the event still exists, because let_go removes their sessions and
    // descriptors from it. The event and the bind go next, and ssh_finalize last.
    for (auto& [id, caller] : callers_) let_go(*caller);
    callers_.clear();
    if (listening_ >= 0)
        ::close(listening_);
    ::close(wake_);
    event_.reset();
    bind_.reset();
    ssh_finalize();
}

void SshDoor::start() {
    thread_ = std::thread([this] { run(); });
}

// Stops new callers only; those already seated go on until the destructor. The flag turns back a
// line already on its way to seat_on_loop, and the socket is closed by way of to_door because the
// door's thread is polling it.
void SshDoor::stop() {
    seating_ = false;
    to_door([this] {
        if (listening_ < 0)
            return;
        ssh_event_remove_fd(event_.get(), listening_);
        ::close(listening_);
        listening_ = -1;
    });
}

// The way into the door's thread from another one. The work is queued before the wake-up is
// written, so the pass that the wake-up starts is sure to find it. Pieces run in the order they
// were queued.
void SshDoor::to_door(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        to_door_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake_, &one, sizeof one);
}

// --- The door's thread ---------------------------------------------------------------------

void SshDoor::run() {
    bool woken = false;
    ssh_event_add_fd(event_.get(), listening_, POLLIN, on_fd_ready, &calls_ready_);
    ssh_event_add_fd(event_.get(), wake_, POLLIN, on_fd_ready, &woken);
    for (;;) {
        // The wait ends at the tick even when nothing happens, which bounds how late a deadline or
        // a pause that has run out is noticed.
        ssh_event_dopoll(event_.get(), ssh_door_tick_ms);
        if (woken) {
            woken = false;
            // An eventfd adds its writes together, so one read clears them all: three wake-ups
            // leave a count of 3, and the read sets it back to 0.
            uint64_t count = 0;
            [[maybe_unused]] ssize_t ignored = ::read(wake_, &count, sizeof count);
        }
        std::deque<std::function<void()>> work;
        bool finish = false;
        {
            std::lock_guard lock(mutex_);
            // The queue is swapped out so that the work runs without the lock, and other threads
            // can queue more meanwhile. finish_ is read under the same lock, so work queued before
            // it was set runs first.
            work.swap(to_door_);
            finish = finish_;
        }
        for (auto& piece : work) piece();
        if (finish && !stopping_) {
            stopping_ = true;
            stop_deadline_ = Clock::now() + std::chrono::seconds(shutdown_grace_seconds);
            if (listening_ >= 0) {
                // During a pause out_of_descriptors has already taken the socket out of the event.
                if (!accepts_resume_at_)
                    ssh_event_remove_fd(event_.get(), listening_);
                ::close(listening_);
                listening_ = -1;
            }
        }
        if (accepts_resume_at_ && Clock::now() >= *accepts_resume_at_ && listening_ >= 0) {
            accepts_resume_at_.reset();
            ssh_event_add_fd(event_.get(), listening_, POLLIN, on_fd_ready, &calls_ready_);
        }
        if (calls_ready_) {
            calls_ready_ = false;
            // In a pause a leftover flag is dropped; the event raises it again after the resume if
            // calls still wait.
            if (!accepts_resume_at_)
                accept_calls();
        }
        // serve only marks a caller as gone and the next loop erases, so the map does not change
        // while it is being walked here.
        for (auto& [id, caller] : callers_) serve(*caller);
        for (auto at = callers_.begin(); at != callers_.end();) {
            if (at->second->gone || finished(*at->second)) {
                let_go(*at->second);
                at = callers_.erase(at);
            } else {
                ++at;
            }
        }
        // Callers still here when the grace runs out are let go by the destructor after the join.
        if (stopping_ && (callers_.empty() || Clock::now() >= stop_deadline_))
            break;
    }
    // The event keeps a handle of each file it watches until it is told to let it go.
    ssh_event_remove_fd(event_.get(), wake_);
}

// Accepts until accept4 fails, which is how a socket that does not block says that no more calls
// wait. Each refusal goes on to the next call, so one busy address does not hold up the others.
void SshDoor::accept_calls() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd =
            ::accept4(listening_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                out_of_descriptors(errno);
            return;
        }
        // The first call accepted after a shortage reports its end, once; out_of_descriptors sets
        // the flag again at the next one.
        if (short_of_descriptors_) {
            short_of_descriptors_ = false;
            // Reports are posted to the loop's thread instead of being made here, since the door
            // runs beside the board's loop.
            asio::post(loop_, [this] {
                board_.report(std::nullopt, "descriptors again",
                              "file descriptors are free again: SSH calls are served",
                              {{"door", "ssh"}});
            });
        }
        const std::string address = address_text(peer);
        size_t logging_on = 0;
        // Callers who are let in but have no shell yet count as logging on too.
        for (const auto& [id, caller] : callers_)
            if (caller->phase != Caller::Phase::seated)
                ++logging_on;
        if (logging_on >= most_ssh_callers_logging_on) {
            ::close(fd);
            asio::post(loop_, [this, address] {
                board_.report(std::nullopt, "refused",
                              "an SSH call from " + address + ": " +
                                  std::to_string(most_ssh_callers_logging_on) +
                                  " callers are logging on already",
                              {{"address", address}, {"door", "ssh"}});
            });
            continue;
        }
        // Asked for directly, not posted, because the answer decides whether the call is kept. The
        // place then moves into the caller, which gives it up when it is let in or destroyed.
        std::optional<LogonLines::Place> place = board_.logon_lines().take(address);
        if (!place) {
            ::close(fd);
            asio::post(loop_, [this, address] { board_.report_too_many_from(address, "ssh"); });
            continue;
        }
        // Keys and their echoes are tiny packets, and Nagle's algorithm would hold them back to
        // join them.
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto caller = std::make_unique<Caller>();
        caller->door = this;
        caller->id = next_id_++;
        caller->address = address;
        caller->at_logon_prompts = std::move(place);
        caller->logon_deadline = Clock::now() + logon_grace_;
        caller->session = ssh_new();
        // Until the bind has taken fd it must be closed here. Afterwards the session owns it, so
        // when the key exchange fails below, ssh_free alone closes it.
        if (caller->session == nullptr ||
            ssh_bind_accept_fd(bind_.get(), caller->session, fd) != SSH_OK) {
            if (caller->session)
                ssh_free(caller->session);
            ::close(fd);
            continue;
        }
        // One thread serves every caller, so a session that blocked would hold up all the others.
        // The key exchange begun below is carried on by serve.
        ssh_set_blocking(caller->session, 0);
        ssh_set_auth_methods(caller->session, auth_methods);
        if (ssh_handle_key_exchange(caller->session) == SSH_ERROR) {
            ssh_free(caller->session);
            continue;
        }
        ssh_event_add_session(event_.get(), caller->session);
        callers_.emplace(caller->id, std::move(caller));
    }
}

// Reports a shortage once, however many calls meet it, then answers one waiting call with the
// spare descriptor.
void SshDoor::out_of_descriptors(int error) {
    if (!short_of_descriptors_) {
        short_of_descriptors_ = true;
        const std::string why = std::strerror(error);
        asio::post(loop_, [this, why] {
            board_.report(
                std::nullopt, "out of descriptors",
                "out of file descriptors: " + why + "; SSH calls are turned away until some close",
                {{"error", why}, {"door", "ssh"}});
        });
    }
    // No SSH is spoken on a call that closes at once: the client says the server closed it.
    spare_.turn_away(listening_, {});
    // Without this pause the waiting calls would make every poll return at once, and the thread
    // would spin. run adds the socket again when the pause is over.
    ssh_event_remove_fd(event_.get(), listening_);
    accepts_resume_at_ = Clock::now() + accept_pause_out_of_descriptors;
}

// Takes a caller as far as it can go without waiting: key exchange, requests, seat, then bytes.
// The order lets a caller whose shell was just granted be seated and served in the same pass.
void SshDoor::serve(Caller& caller) {
    if (caller.gone)
        return;
    if (caller.phase == Caller::Phase::key_exchange) {
        const int done = ssh_handle_key_exchange(caller.session);
        if (done == SSH_ERROR) {
            caller.gone = true;
            return;
        }
        if (done == SSH_OK)
            caller.phase = Caller::Phase::logging_on;
    }
    if (caller.phase != Caller::Phase::key_exchange) {
        // Takes every request that has come; each message passes to handle_message, which frees it
        // or leaves it with the caller.
        while (ssh_message message = ssh_message_get(caller.session))
            handle_message(caller, message);
    }
    // board stays set until let_go, so a caller is seated once only.
    if (caller.phase == Caller::Phase::seated && caller.board < 0)
        seat(caller);
    if (caller.board >= 0)
        move_bytes(caller);
    const bool logging_on = caller.phase != Caller::Phase::seated;
    // Not applied once the door is stopping: such callers go all the same, but without being
    // reported as too slow.
    if (logging_on && !stopping_ && Clock::now() >= caller.logon_deadline) {
        asio::post(loop_, [this, address = caller.address] {
            board_.report(
                std::nullopt, "logon too long",
                "a call from " + address + " over SSH did not log on within " +
                    std::to_string(logon_deadline_seconds) + " seconds: it is let go",
                {{"address", address}, {"door", "ssh"}, {"seconds", logon_deadline_seconds}});
        });
        caller.gone = true;
    }
    if (logging_on && stopping_)
        caller.gone = true;
}

// Every request comes as a message, so that a password request can wait for the board's checker
// (libssh's server callbacks must answer at once, and with them set it answers any other request
// itself).
void SshDoor::handle_message(Caller& caller, ssh_message message) {
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    bool answered = false;
    if (type == SSH_REQUEST_AUTH) {
        // A request past the limit is refused unchecked, and the caller let go.
        const bool within = ++caller.auth_tries <= most_ssh_auth_tries;
        if (!within)
            caller.gone = true;
        const bool typable = within && typable_user_id(text_of(ssh_message_auth_user(message)));
        // Only in logging_on, so a second password sent while one is being checked is refused and
        // does not replace the waiting message.
        if (typable && subtype == SSH_AUTH_METHOD_PASSWORD &&
            caller.phase == Caller::Phase::logging_on) {
            // The message now belongs to the caller until the verdict, so this path returns
            // without answering or freeing it.
            ask_password(caller, message);
            return;
        }
        if (typable && subtype == SSH_AUTH_METHOD_PUBLICKEY &&
            caller.phase == Caller::Phase::logging_on)
            answered = offered_key(caller, message);
        // Must come before the default reply, which is the refusal and lists these methods as the
        // ones left to try.
        if (!answered)
            ssh_message_auth_set_methods(message, auth_methods);
    } else if (type == SSH_REQUEST_CHANNEL_OPEN) {
        // One session channel for each caller, and only after logon; any other open request falls
        // to the default reply, which refuses it.
        if (subtype == SSH_CHANNEL_SESSION && caller.phase == Caller::Phase::let_in &&
            caller.channel == nullptr) {
            caller.channel = ssh_message_channel_request_open_reply_accept(message);
            answered = caller.channel != nullptr;
            if (answered)
                watch_channel(caller);
        }
    } else if (type == SSH_REQUEST_CHANNEL && caller.channel != nullptr) {
        answered = channel_request(caller, message, subtype);
    }
    if (!answered)
        ssh_message_reply_default(message);
    ssh_message_free(message);
}

// Returns whether the request was answered; false leaves the refusal to handle_message.
bool SshDoor::channel_request(Caller& caller, ssh_message message, int subtype) {
    switch (subtype) {
        case SSH_CHANNEL_REQUEST_PTY:
            // seat reads this when it runs, so a terminal has to be asked for before the shell to
            // turn the server's echo on, which is the order clients use.
            caller.terminal = true;
            break;
        case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
            // The board's lines do not depend on the window's size.
            break;
        case SSH_CHANNEL_REQUEST_SHELL:
            if (caller.phase != Caller::Phase::let_in)
                return false;
            // Only the phase changes here, and serve makes the board's line after the reply. A
            // second shell request finds the phase past let_in and is refused.
            caller.phase = Caller::Phase::seated;
            break;
        case SSH_CHANNEL_REQUEST_EXEC: {
            // Taken, so that the caller's client shows why, and ended at once with status 1.
            ssh_message_channel_request_reply_success(message);
            const char words[] =
                "This board runs no commands; call it without one for its menu.\r\n";
            ssh_channel_write_stderr(caller.channel, words, sizeof words - 1);
            ssh_channel_request_send_exit_status(caller.channel, 1);
            ssh_channel_send_eof(caller.channel);
            ssh_channel_close(caller.channel);
            // The phase stays let_in, so no line on the board is taken. finished removes the
            // caller when the client closes its side or the deadline passes.
            caller.channel_closing = true;
            caller.closing_deadline = Clock::now() + std::chrono::seconds(drain_seconds);
            return true;
        }
        default:
            return false;
    }
    ssh_message_channel_request_reply_success(message);
    return true;
}

void SshDoor::ask_password(Caller& caller, ssh_message message) {
    // Leaving logging_on is what keeps a further password or key from being looked at until
    // password_checked answers this one.
    caller.phase = Caller::Phase::checking;
    caller.waiting = message;
    caller.waiting_user = text_of(ssh_message_auth_user(message));
    // The message API is libssh's only way to answer a password request later, once the
    // board's checker has answered; its callback must answer at once.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    std::string password = text_of(ssh_message_auth_password(message));
#pragma GCC diagnostic pop
    // Everything is captured by value, because the caller may be gone before the loop gets to it.
    // The lambda is mutable so that the strings can be moved on.
    asio::post(
        loop_, [this, id = caller.id, user = caller.waiting_user, password = std::move(password),
                address = caller.address, failures = caller.failed_passwords]() mutable {
            check_on_loop(id, std::move(user), std::move(password), std::move(address), failures);
        });
}

// Runs on the door's thread, sent by check_on_loop. A verdict for a caller who has left finds
// nothing under the id and is dropped; ids come from a counter, so a later caller does not get it
// by mistake.
void SshDoor::password_checked(uint64_t caller_id, PasswordChecker::Verdict verdict) {
    const auto found = callers_.find(caller_id);
    if (found == callers_.end() || found->second->gone)
        return;
    Caller& caller = *found->second;
    // Takes the message back from the caller, so that let_go does not free it a second time.
    ssh_message message = std::exchange(caller.waiting, nullptr);
    if (message == nullptr)
        return;
    if (verdict == PasswordChecker::Verdict::matches) {
        caller.user_id = caller.waiting_user;
        caller.phase = Caller::Phase::let_in;
        // Given up as soon as the logon succeeds, so that seated callers do not use up their
        // address's share of logon prompts.
        caller.at_logon_prompts.reset();
        // The 0 says that this is not a partial success: nothing further has to be proven.
        ssh_message_auth_reply_success(message, 0);
    } else {
        caller.phase = Caller::Phase::logging_on;
        ++caller.failed_passwords;
        ssh_message_auth_set_methods(message, auth_methods);
        ssh_message_reply_default(message);
        if (caller.failed_passwords >= max_failed_logons)
            caller.gone = true;
    }
    ssh_message_free(message);
}

// Returns true when the request was answered. A client often asks twice: first with the bare key,
// which gets "it would do" and changes no phase, then with a signature, which lets the caller in.
// Both count as authentication tries.
bool SshDoor::offered_key(Caller& caller, ssh_message message) {
    // libssh marks the message API deprecated for its callbacks, which cannot let a password wait.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const enum ssh_publickey_state_e state = ssh_message_auth_publickey_state(message);
    const ssh_key key = ssh_message_auth_pubkey(message);
#pragma GCC diagnostic pop
    // VALID means that libssh has checked the signature; a key with a wrong or broken signature is
    // refused before the key file is opened.
    if (state != SSH_PUBLICKEY_STATE_NONE && state != SSH_PUBLICKEY_STATE_VALID)
        return false;
    const std::string user = text_of(ssh_message_auth_user(message));
    if (key == nullptr || !key_known(user, key))
        return false;
    // A key offered without a signature is only asked about: it would do.
    if (state == SSH_PUBLICKEY_STATE_NONE) {
        ssh_message_auth_reply_pk_ok_simple(message);
        return true;
    }
    caller.user_id = user;
    caller.phase = Caller::Phase::let_in;
    caller.at_logon_prompts.reset();
    ssh_message_auth_reply_success(message, 0);
    return true;
}

// The file is opened for each offer, so a key added or removed counts from the next offer on. This
// runs on the door's thread, so the other callers wait meanwhile. When the file cannot be read the
// key is refused, and a password can still be tried.
bool SshDoor::key_known(const std::string& user_id, ssh_key key) {
    try {
        SshKeyFile file(directory_, ssh_key_file_busy_timeout);
        for (const PublicKey& stored : file.keys_of(user_id)) {
            ssh_key raw = nullptr;
            // An entry that libssh cannot read is skipped, and the user's other keys are still
            // compared.
            if (ssh_pki_import_pubkey_base64(stored.base64.c_str(),
                                             ssh_key_type_from_name(stored.type.c_str()),
                                             &raw) != SSH_OK)
                continue;
            SshKey known(raw);
            if (ssh_key_cmp(known.get(), key, SSH_KEY_CMP_PUBLIC) == 0)
                return true;
        }
    } catch (const HostError& error) {
        asio::post(loop_, [this, why = std::string(error.what())] {
            board_.report(std::nullopt, "error", "an SSH key cannot be checked: " + why,
                          {{"error", why}});
        });
    }
    return false;
}

void SshDoor::watch_channel(Caller& caller) {
    // Has to come first: it records the struct's size, by which libssh tells which callbacks the
    // struct has.
    ssh_callbacks_init(&caller.channel_callbacks);
    caller.channel_callbacks.userdata = &caller;
    caller.channel_callbacks.channel_data_function = on_data;
    caller.channel_callbacks.channel_eof_function = on_eof;
    caller.channel_callbacks.channel_close_function = on_close;
    ssh_set_channel_callbacks(caller.channel, &caller.channel_callbacks);
}

// Keeps one end of the pair for the door and posts the other to the loop, where seat_on_loop takes
// it over. If the pair cannot be made, the caller is let go.
void SshDoor::seat(Caller& caller) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        caller.gone = true;
        return;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    // The door's end must not block, because move_bytes reads and sends until the socket has no
    // more to give or take.
    caller.board = ends[0];
    asio::post(loop_, [this, fd = ends[1], address = caller.address, user = caller.user_id,
                       echoes = caller.terminal] { seat_on_loop(fd, address, user, echoes); });
}

// Carries bytes both ways between libssh and the board's socket. Each direction has a bounded
// store, and when one is full the sender is made to wait instead of the store growing.
void SshDoor::move_bytes(Caller& caller) {
    // From the board to the caller, as far as the channel's window lets it.
    if (caller.board_readable && !caller.board_ended) {
        // Cleared before reading. If the loop stops because the store is full, the unread bytes
        // make the event raise the flag again once the socket is watched.
        caller.board_readable = false;
        char buffer[16 * 1024];
        // The test comes before a read of up to 16384 bytes, so the store can pass the limit by at
        // most 16383.
        while (caller.to_caller.size() < most_ssh_output_waiting) {
            const ssize_t got = ::read(caller.board, buffer, sizeof buffer);
            if (got > 0) {
                caller.to_caller.append(buffer, static_cast<size_t>(got));
                continue;
            }
            // A read of 0 is the board's end of output, and an error other than "nothing yet" or
            // an interruption is treated the same way.
            if (got == 0 || (errno != EAGAIN && errno != EINTR))
                caller.board_ended = true;
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
    }
    if (caller.channel != nullptr && !caller.channel_closing && !caller.to_caller.empty() &&
        ssh_channel_is_open(caller.channel)) {
        // A write larger than the window would have to wait for the client. With a window of 500
        // and 2000 bytes stored, 500 go now and 1500 stay for later passes.
        const size_t room = ssh_channel_window_size(caller.channel);
        const size_t size = std::min(room, caller.to_caller.size());
        if (size > 0) {
            const int wrote = ssh_channel_write(caller.channel, caller.to_caller.data(),
                                                static_cast<uint32_t>(size));
            if (wrote == SSH_ERROR) {
                caller.gone = true;
                return;
            }
            caller.to_caller.erase(0, static_cast<size_t>(wrote));
        }
    }
    // Read from the board only while there is room for what it sends.
    const bool watch = !caller.board_ended && caller.to_caller.size() < most_ssh_output_waiting;
    // The event is touched only when the answer changes, so a descriptor is not added twice. After
    // the board's end it is no longer watched, as it would be ready for ever.
    if (watch != caller.board_watched) {
        if (watch)
            ssh_event_add_fd(event_.get(), caller.board, POLLIN, on_fd_ready,
                             &caller.board_readable);
        else
            ssh_event_remove_fd(event_.get(), caller.board);
        caller.board_watched = watch;
    }
    // The board has closed the line and everything it sent has gone: so does the channel.
    if (caller.board_ended && caller.to_caller.empty() && !caller.channel_closing &&
        caller.channel != nullptr) {
        caller.channel_closing = true;
        caller.closing_deadline = Clock::now() + std::chrono::seconds(drain_seconds);
        ssh_channel_request_send_exit_status(caller.channel, 0);
        ssh_channel_send_eof(caller.channel);
        ssh_channel_close(caller.channel);
    }
    // From the caller to the board.
    while (!caller.to_board.empty() && !caller.board_shut) {
        // MSG_NOSIGNAL turns a line the board has closed into an error instead of a SIGPIPE that
        // would end the process. When the socket is full, what is left stays in to_board for the
        // next pass.
        const ssize_t wrote =
            ::send(caller.board, caller.to_board.data(), caller.to_board.size(), MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        caller.to_board.erase(0, static_cast<size_t>(wrote));
    }
    // The caller closed the channel: the board hears the hang-up.
    if (caller.caller_ended && caller.to_board.empty() && !caller.board_shut) {
        // Only the sending half is shut, so the board's last output can still be read.
        caller.board_shut = true;
        ::shutdown(caller.board, SHUT_WR);
    }
}

// Says whether nothing is left to do for a caller: the connection is gone, the closing handshake
// is done or overdue, both sides have ended, or the door's own grace is over.
bool SshDoor::finished(Caller& caller) {
    const int status = ssh_get_status(caller.session);
    if ((status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(caller.session))
        return true;
    // The client's own close of the channel answers ours once everything before it has come.
    if (caller.channel_closing && (caller.caller_ended || Clock::now() >= caller.closing_deadline))
        return true;
    // A caller who closed the channel before the board did is gone once the board lets go.
    if (caller.caller_ended && caller.board_ended)
        return true;
    return stopping_ && Clock::now() >= stop_deadline_;
}

// Frees what a caller holds, each piece after its removal from the event. Fields are reset as they
// are freed, so a second call does nothing. Closing board makes the session at the other end see a
// hang-up.
void SshDoor::let_go(Caller& caller) {
    if (caller.waiting != nullptr)
        ssh_message_free(std::exchange(caller.waiting, nullptr));
    if (caller.board >= 0) {
        if (caller.board_watched)
            ssh_event_remove_fd(event_.get(), caller.board);
        ::close(caller.board);
        caller.board = -1;
    }
    if (caller.session != nullptr) {
        ssh_event_remove_session(event_.get(), caller.session);
        ssh_disconnect(caller.session);
        ssh_free(caller.session);
        caller.session = nullptr;
        // ssh_free frees the session's channels too, so the pointer is only cleared.
        caller.channel = nullptr;
    }
}

// --- The loop's thread -----------------------------------------------------------------------

void SshDoor::check_on_loop(uint64_t caller_id, std::string user_id, std::string password,
                            std::string address, int failures) {
    // Copied first, since user_id is moved into the check while the callback still needs the name.
    const std::string user = user_id;
    board_.passwords().check(
        std::move(user_id), std::move(password), address,
        [this, caller_id, user, address, failures](PasswordChecker::Verdict verdict) {
            // failures was counted before this check, so the first wrong password arrives with 0
            // and is reported as 1.
            if (verdict != PasswordChecker::Verdict::matches) {
                const auto [why, kind] = why_failed(verdict);
                board_.audit("Failed logon", "user-id \"" + user + "\" from " + address);
                board_.report(
                    std::nullopt, "failed logon",
                    "failed logon as \"" + user + "\" from " + address + " over SSH: " + why,
                    {{"user", user},
                     {"address", address},
                     {"why", kind},
                     {"failures", failures + 1},
                     {"door", "ssh"}});
            }
            // Sent for every verdict, because the password request stays unanswered on the door's
            // side until password_checked runs.
            to_door([this, caller_id, verdict] { password_checked(caller_id, verdict); });
        },
        [this](const std::string& error) {
            board_.report(std::nullopt, "error", "the password cannot be checked: " + error,
                          {{"error", error}});
        });
}

// Owns fd from the start. Once assign succeeds line holds it, so each return closes it, and the
// door then reads the end of the board's output and closes the caller's channel.
void SshDoor::seat_on_loop(int fd, std::string address, std::string user_id, bool echoes) {
    Session::Socket line(loop_);
    std::error_code error;
    line.assign(asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fd, error);
    if (error) {
        ::close(fd);
        return;
    }
    // Going down: the line closes, and the door lets the caller go.
    if (!seating_)
        return;
    if (std::optional<int16_t> channel = board_.free_channel()) {
        // The arrival is marked as not telnet, so the session treats the bytes as plain and begins
        // at the logon check for this user.
        auto session = std::make_shared<Session>(std::move(line), board_, *channel, address,
                                                 Arrival{false, echoes, user_id});
        // The board gets its reference before start, so the session is already in its channel when
        // the dialogue begins.
        board_.seat(*channel, session);
        board_.report(*channel, "call",
                      "a call from " + address + " over SSH, let in as \"" + user_id + "\"",
                      {{"address", address}, {"door", "ssh"}, {"user", user_id}});
        session->start();
    } else {
        all_lines_busy(board_, std::move(line), address, false);
    }
}

}  // namespace zantok::server
