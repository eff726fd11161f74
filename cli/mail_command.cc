// zantok mail: the letters in the mail store, each in full, or as JSON.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/letter_output.h"
#include "runtime/keyed_store.h"
#include "runtime/mail_store.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct MailArgs {
    HostOptions host;
    std::optional<std::string> to;
    bool json = false;
};

void run(const MailArgs& args) {
    // Showing mail must not lay out the account database it would otherwise create.
    require_bbs_directory(args.host.directory, account_database());
    Runtime runtime(runtime_options(args.host));
    std::vector<StoredLetter> letters = runtime.mail().letters(args.to);
    if (args.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& letter : letters) list.push_back(letter_json(runtime, letter));
        print_json(std::cout, list);
    } else if (letters.empty()) {
        std::cout << (args.to ? "No letters to " + terminal_text(*args.to) + ".\n"
                              : std::string("No letters.\n"));
    } else {
        bool first = true;
        for (const auto& letter : letters) {
            if (!first)
                std::cout << "\n";
            first = false;
            print_letter(std::cout, runtime, letter);
        }
    }
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed("cannot write the letters to standard output");
}

}  // namespace

void add_mail_command(CLI::App& app) {
    auto args = std::make_shared<MailArgs>();
    CLI::App* command =
        app.add_subcommand("mail", "show the letters in the mail store, each in full");
    add_host_options(command, args->host, false);
    command->add_option("--to", args->to, "only the letters to this user-id");
    command->add_flag("--json", args->json, "print the letters as JSON");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
