// zantok logon and zantok logoff: one user logs on or off on channel 0 and sees what the module
// shows.
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/option_checks.h"
#include "cli/written_output.h"
#include "runtime/channels.h"
#include "runtime/module_registry.h"
#include "runtime/module_session.h"

namespace zantok::cli {
namespace {

// Plays one user's logon or logoff against the module and prints what its routine sent to the
// user. run_event starts a session, picks the routine registered for the event, puts the user
// online, runs the routine and reads the channel's deliveries before shutting the session down.
// Both commands take this path, with one flag choosing the routine and the wording.
struct LogonArgs {
    HostOptions host;
    std::string user_id;
    std::optional<int32_t> credits;
    std::optional<int32_t> days;
};

// Both 1 and -1 take the singular: "1 day", "-1 credit", but "0 credits".
std::string counted(int64_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 || count == -1 ? "" : "s");
}

// Each line of a text the user received, marked off from the command's own lines.
void print_shown(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) std::cout << "> " << terminal_text(line) << "\n";
}

void run_event(const LogonArgs& args, bool logon) {
    require_bbs_directory(args.host.directory, account_database());
    ModuleSession session(runtime_options(args.host), module_library_path());
    session.start();
    Runtime& runtime = session.runtime();
    const ModuleRecord* record = runtime.registry().module_record();
    Int16Routine routine = nullptr;
    // A missing record and an empty slot both leave routine null, and the refusal comes before the
    // user is put online.
    if (record != nullptr)
        routine = logon ? record->slot1_logon : record->slot5_logoff;
    if (routine == nullptr)
        throw CommandFailed(std::string("the module registered no ") +
                            (logon ? "logon" : "logoff") + " routine");

    OnlineOptions online;
    online.credits = args.credits;
    // The option's check admits 0 to 65535 only, so the cast loses nothing; 65536 would have
    // become 0.
    if (args.days)
        online.days_left = static_cast<uint16_t>(*args.days);
    int16_t channel = runtime.channels().put_online(args.user_id, online);
    // The routine is called without arguments, so the channel has to be set in the host's
    // variables before it runs.
    runtime.variables().current_channel = channel;
    const std::string& user_id = runtime.channels().user_on(channel);
    const uint8_t* account = runtime.account_of_channel(channel);

    runtime.run_module_routine([&] { return routine(); });

    const auto& deliveries = runtime.channels().deliveries(channel);
    // Credits and days are read only now, after the routine, so a change it made to these account
    // bytes shows. Credits are signed and may print as negative; days are unsigned.
    std::cout << terminal_text(user_id) << (logon ? " logs on" : " logs off") << " at channel "
              << channel << " with "
              << counted(read_i32(account, account_layout::credits.offset), "credit") << " and "
              << counted(read_u16(account, account_layout::days_left.offset), "day") << " left: ";
    if (deliveries.empty())
        std::cout << "nothing shown\n";
    else
        std::cout << deliveries.size() << (deliveries.size() == 1 ? " prompt" : " prompts")
                  << " shown\n";
    // Each delivery gets its own "--" line, so even an empty one can be seen and the marks match
    // the number of prompts told above.
    for (const Delivery& delivery : deliveries) {
        std::cout << "--\n";
        print_shown(delivery.text);
    }
    // The session is shut down before the output is checked, so a failed write is reported only
    // after the module has ended.
    session.shutdown();
    require_written(terminal_text(user_id) + (logon ? " logged on" : " logged off"),
                    "what the user was shown");
}

void add_event(CLI::App& app, const char* name, bool logon) {
    // Each call makes its own record, so logon and logoff share no arguments.
    auto args = std::make_shared<LogonArgs>();
    CLI::App* command = app.add_subcommand(
        name, logon ? "a user logs on: the module's logon check, and what it shows the user"
                    : "a user logs off: the module's logoff check, and what it shows the user");
    command->add_option("user", args->user_id, "the user-id")->required()->type_name("");
    add_host_options(command, args->host);
    // Any 32-bit value is accepted, negative ones included; when the option is left out the
    // optional stays unset.
    command->add_option("--credits", args->credits, "the user's live credits (default: stored)")
        ->check(
            whole_number(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())
                .description(""))
        ->type_name("CREDITS");
    command
        ->add_option("--days", args->days,
                     "the user's live days left, 0 to 65535 (default: stored)")
        ->check(whole_number<int32_t>(0, 65535).description(""))
        ->type_name("DAYS");
    command->callback([args, logon] { run_event(*args, logon); });
}

}  // namespace

void add_logon_command(CLI::App& app) {
    add_event(app, "logon", true);
    add_event(app, "logoff", false);
}
}  // namespace zantok::cli
