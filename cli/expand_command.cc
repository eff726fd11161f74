// zantok expand: a text with the module's {NAME} variables filled for one user on-line.
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/option_checks.h"
#include "cli/written_output.h"
#include "runtime/channels.h"
#include "runtime/module_session.h"

namespace zantok::cli {
namespace {

struct ExpandArgs {
    HostOptions host;
    std::string user_id;
    std::string text;
    // The default comes from a default-constructed RuntimeOptions, so leaving out --charge-rate
    // gives the same rate as a runtime made without this verb.
    int16_t charge_rate = RuntimeOptions{}.charge_rate;
};

void run_expand(const ExpandArgs& args) {
    RuntimeOptions options = runtime_options(args.host);
    options.charge_rate = args.charge_rate;
    // This check has to come before the session is made, because a runtime opens the account
    // database and could otherwise create it in a directory that holds no BBS.
    require_bbs_directory(args.host.directory, account_database());
    ModuleSession session(std::move(options), module_library_path());
    session.start();
    Runtime& runtime = session.runtime();
    // The session must have started before the user goes on-line. The channel given back is both
    // made the current one and passed to the fill, so the two agree on whose values are used.
    int16_t channel = runtime.channels().put_online(args.user_id);
    runtime.variables().current_channel = channel;
    std::string filled = runtime.run_module_routine(
        [&] { return runtime.channels().fill_variables(args.text, channel); });
    std::cout << terminal_text(filled, true) << "\n";
    session.shutdown();
    // Output is checked last, once the module has shut down, so success is reported only when the
    // text was really written.
    require_written("the text was filled", "it");
}

}  // namespace

void add_expand_command(CLI::App& app) {
    auto args = std::make_shared<ExpandArgs>();
    CLI::App* command = app.add_subcommand(
        "expand", "fills the {NAME} text variables of a text for a user on-line on channel 0");
    command->add_option("user", args->user_id, "the user-id")->required()->type_name("");
    command->add_option("text", args->text, "the text, e.g. \"{ZANCLUSER} has {ZANCLDAYS} days\"")
        ->required()
        ->type_name("");
    add_host_options(command, args->host);
    // The accepted range is that of int16_t, the type of the field, so no accepted number can wrap
    // when it is stored.
    command
        ->add_option("--charge-rate", args->charge_rate,
                     "the credits one minute costs, -32768 to 32767 (default 10), for ZANCLTLFT")
        ->check(
            whole_number(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max())
                .description(""))
        ->type_name("CREDITS");
    // The callback copies the shared_ptr, which keeps the arguments alive after this function
    // returns and until the parse runs the verb.
    command->callback([args] { run_expand(*args); });
}
}  // namespace zantok::cli
