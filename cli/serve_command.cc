// zantok serve: the board on the embedded host, answering callers on telnet and SSH until SIGINT
// or SIGTERM.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/install_layout.h"
#include "cli/option_checks.h"
#include "server/serve.h"

namespace zantok::cli {
namespace {

// Adds the serve verb to the command line and, once it is parsed, runs the board until it goes
// down. One ServeArgs is shared by the parser and the callback: the addresses and the night's time
// stay text in it, while numbers and the JSON flag are written straight into its ServeOptions.
// Given texts are tried out during parsing and read for good in run, which completes the options,
// calls server::serve and turns what it reports as lost into a failure of the command.
struct ServeArgs {
    HostOptions host;
    // Loopback, so that unless told otherwise the board answers telnet from this machine only. The
    // parser checks only values that are given, so the defaults here must be texts their setters
    // accept.
    std::string listen = "127.0.0.1:2323";
    std::string ssh = "off";
    std::string night_at = "03:00";
    server::ServeOptions serve;
};

// A check that reads the text as set would, refusing what it refuses with its words; with
// off_allowed, "off" is taken too (a door closed).
template <typename Setter>
CLI::Validator read_as(Setter set, const char* shape, bool off_allowed = false) {
    return CLI::Validator(
        [set, off_allowed](std::string& text) -> std::string {
            // The setter needs options to write to; these are thrown away, and run reads the text
            // again into the real ones.
            server::ServeOptions scratch;
            if (off_allowed && text == "off")
                return std::string();
            // A setter returns its complaint or nothing, and to the parser an empty string means
            // the value is accepted.
            return set(text, scratch).value_or("");
        },
        shape);
}

void run(ServeArgs& args) {
    server::ServeOptions& options = args.serve;
    options.directory = args.host.directory;
    options.date = args.host.date;
    options.time = args.host.time;
    options.module_library = module_library_path();
    options.night_command = command_path();
    // Tested before serve is called, so that a board unable to run its night never starts.
    if (options.night_command.empty())
        throw CommandFailed(
            "serve: the zantok command cannot find itself (/proc/self/exe), and the board runs its "
            "night with it");
    // Each was checked when the command line was read.
    options.telnet = args.listen != "off";
    options.ssh = args.ssh != "off";
    // No check of a single option can see this. As --ssh is off by default, --listen off alone is
    // enough to end here.
    if (!options.telnet && !options.ssh)
        throw UsageError("--listen off and --ssh off leave no door open for callers");
    if (options.telnet)
        server::set_listen_address(args.listen, options);
    if (options.ssh)
        server::set_ssh_address(args.ssh, options);
    server::set_night_time(args.night_at, options);
    const server::ServeLosses lost = server::serve(options, std::cout, std::cerr);
    // Looked at before the lost view: when both happened, only what was not stored is told.
    if (!lost.failures.empty()) {
        std::string what;
        // Two failures "a" and "b" come out as "a; b".
        for (const std::string& failure : lost.failures)
            what += (what.empty() ? "" : "; ") + failure;
        throw CommandFailed("the board went down, but not everything was stored: " + what);
    }
    // Everything was stored here, yet the command still fails, so that whoever reads the view
    // learns it is incomplete.
    if (lost.view_lost_since)
        throw CommandFailed("the board went down in order, but its view from " +
                            *lost.view_lost_since + " on cannot be written to standard output");
}

}  // namespace

// Returns before the command line is parsed, while the parser keeps references into args; hence
// the shared pointer rather than a local.
void add_serve_command(CLI::App& app) {
    auto args = std::make_shared<ServeArgs>();
    server::ServeOptions& options = args->serve;
    CLI::App* command = app.add_subcommand(
        "serve",
        "run the board: callers log on with telnet or SSH, the clock runs, the night comes");
    add_host_options(command, args->host);
    // The check's own description is blanked because the parser would append it to the type name
    // in the help. The same goes for the options below.
    command
        ->add_option("--listen", args->listen,
                     "ADDRESS:PORT to listen on for telnet, or off (default 127.0.0.1:2323)")
        ->check(read_as(server::set_listen_address, "ADDRESS:PORT", true).description(""))
        ->type_name("ADDRESS:PORT|off");
    command
        ->add_option("--ssh", args->ssh,
                     "ADDRESS:PORT to listen on for SSH, or off (default off); the host key is "
                     "ssh_host_ed25519_key of the board, made when missing")
        ->check(read_as(server::set_ssh_address, "ADDRESS:PORT", true).description(""))
        ->type_name("ADDRESS:PORT|off");
    command
        ->add_option("--channels", options.channels,
                     "lines callers can be on at once, 1 to 1000 (default 8)")
        ->check(whole_number<int16_t>(1, 1000).description(""))
        ->type_name("N");
    // Without off_allowed, "off" gets no special treatment and goes to set_night_time like any
    // other text.
    command
        ->add_option("--night-at", args->night_at,
                     "the night's time on the host clock, HH:MM (default 03:00)")
        ->check(read_as(server::set_night_time, "HH:MM").description(""))
        ->type_name("HH:MM");
    command
        ->add_option("--charge-rate", options.charge_rate,
                     "credits one minute on-line costs, 0 to 32767 (default 10)")
        ->check(whole_number<int16_t>(0, 32767).description(""))
        ->type_name("CREDITS");
    // This default is put into the help from the server's constant; the other options spell theirs
    // out, so those texts must change along with the values.
    command
        ->add_option("--logons-per-address", options.logons_per_address,
                     "lines from one calling address that may be at the logon prompts at once, "
                     "telnet and SSH together, 1 to 1000; a call beyond them is told so and "
                     "closed (default " +
                         std::to_string(server::most_lines_logging_on_per_address) + ")")
        ->check(whole_number<size_t>(1, 1000).description(""))
        ->type_name("N");
    command
        ->add_option(
            "--idle-minutes", options.idle_minutes,
            "host minutes without a key before a caller is logged off, 1 to 1440 (default 5)")
        ->check(whole_number<int>(1, 1440).description(""))
        ->type_name("MINUTES");
    command
        ->add_option("--clock-rate", options.clock_rate,
                     "host seconds per real second, 1 to 3600, for a demo or a test (default 1)")
        ->check(whole_number<int>(1, 3600).description(""))
        ->type_name("N");
    command->add_flag("--json", options.json, "the sysop's view as one JSON object per line");
    // Captured by value: this copy of the pointer keeps the arguments alive for as long as the
    // parser may write to them.
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
