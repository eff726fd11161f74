// zantok log: the delivery log ZANTOK.LOG, one line per letter sent.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/terminal_safe_output.h"
#include "runtime/text_files.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct LogArgs {
    HostOptions host;
};

void run(const LogArgs& args) {
    require_bbs_directory(args.host.directory);
    // The same name the module's appends reach, letter case and all.
    std::optional<fs::path> log = find_text_file(args.host.directory, "ZANTOK.LOG");
    if (!log) {
        std::cerr << "zantok: no letters logged yet (" << terminal_text(args.host.directory)
                  << " has no ZANTOK.LOG)\n";
        return;
    }
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(*log, error)))
        throw CommandFailed(terminal_text(log->string()) + " is not a plain file");
    std::ifstream in(*log, std::ios::binary);
    if (!in)
        throw CommandFailed("cannot read " + terminal_text(log->string()));
    // Read and shown a block at a time: the log gains a line for every letter of every night.
    TerminalSafeOutput safe(std::cout);
    std::string block(1 << 16, '\0');
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        safe.sputn(block.data(), in.gcount());
        if (!std::cout)
            break;
    }
    if (in.bad())
        throw CommandFailed("cannot read " + terminal_text(log->string()) + " to its end");
    safe.finish();
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed("cannot write the delivery log to standard output");
}

}  // namespace

void add_log_command(CLI::App& app) {
    auto args = std::make_shared<LogArgs>();
    CLI::App* command = app.add_subcommand("log", "show the delivery log ZANTOK.LOG");
    add_host_options(command, args->host, false);
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
