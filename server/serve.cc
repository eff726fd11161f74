// `zantok serve`: the board on the embedded host, with callers on its lines, until SIGINT or
// SIGTERM.
#include "server/serve.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "server/board.h"
#include "server/listener.h"
#include "server/serve_limits.h"
#include "server/ssh_door.h"
#include "server/ssh_host_key.h"
#include "server/sysop_view.h"

namespace zantok::server {

namespace {

std::string two_digits(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

ServeLosses serve(const ServeOptions& options, std::ostream& out, std::ostream& errors) {
    asio::io_context loop(1);
    SysopView view(out, options.json, errors);
    // The signals are caught from here on, so that one that comes while the module starts
    // still brings the board down in order.
    asio::signal_set signals(loop, SIGINT, SIGTERM);
    Board board(loop, options, view);
    std::optional<Listener> listener;
    if (options.telnet)
        listener.emplace(loop, board, options.listen_host, options.listen_port);
    // After the board, so that it goes first: its last callers' words have gone by then.
    std::optional<SshDoor> door;
    std::string fingerprint;
    bool key_made = false;
    if (options.ssh) {
        HostKey host_key = load_or_make_host_key(options.directory);
        fingerprint = host_key.fingerprint;
        key_made = host_key.made;
        // In host seconds, as the telnet door's deadline is: --clock-rate shortens it.
        const std::chrono::milliseconds logon_grace(logon_deadline_seconds * 1000 /
                                                    options.clock_rate);
        door.emplace(loop, board, options.directory, options.ssh_host, options.ssh_port,
                     std::move(host_key.key), logon_grace);
    }

    const std::string night_at =
        two_digits(options.night_hours) + ":" + two_digits(options.night_minutes);
    nlohmann::json fields = {
        {"channels", options.channels}, {"clock_rate", options.clock_rate}, {"night_at", night_at}};
    std::string doors;
    if (listener) {
        doors = listener->address();
        fields["address"] = listener->address();
    }
    if (door) {
        doors += (doors.empty() ? "" : " and on ") + door->address() + " for SSH (host key " +
                 fingerprint + (key_made ? ", made now)" : ")");
        fields["ssh_address"] = door->address();
        fields["ssh_fingerprint"] = fingerprint;
    }
    board.report(std::nullopt, "listening",
                 "listening on " + doors + " with " + std::to_string(options.channels) +
                     (options.channels == 1 ? " line" : " lines") + "; the clock runs at " +
                     std::to_string(options.clock_rate) + "x; the night comes at " + night_at,
                 fields);

    signals.async_wait([&](const std::error_code& error, int number) {
        if (error)
            return;
        board.report(
            std::nullopt, "going down",
            std::string(number == SIGINT ? "SIGINT" : "SIGTERM") + ": the system is going down");
        if (listener)
            listener->stop();
        if (door)
            door->stop();
        board.go_down([&] {
            signals.cancel();
            loop.stop();
        });
    });
    if (listener)
        listener->start();
    if (door)
        door->start();
    board.start();
    // One event of the loop at a time, each a piece of the board's work whose reads end with it.
    while (loop.run_one()) board.end_piece_of_work();
    return {board.failures(), view.lost_since()};
}

}  // namespace zantok::server
