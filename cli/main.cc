// The zantok command: a sysop's tool over the embedded host and the ZANTOK module.
#include <exception>
#include <iostream>

#include "cli/command_registry.h"
#include "cli/common.h"

namespace zantok::cli {

std::vector<CommandAdder>& command_adders() {
    static std::vector<CommandAdder> adders;
    return adders;
}

}  // namespace zantok::cli

int main(int argc, char** argv) {
    CLI::App app{"zantok: warns BBS users whose account class is running out"};
    app.require_subcommand(1);
    for (const auto& add : zantok::cli::command_adders()) add(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    } catch (const std::exception& error) {
        // A message may quote a stored text (a class name, a key), so it is made safe too.
        std::cerr << "zantok: " << zantok::cli::terminal_message(error.what()) << "\n";
        return 1;
    }
    return 0;
}
