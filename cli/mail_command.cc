// zantok mail: the letters in the mail store, each in full, or as JSON.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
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

// Standard output that has failed takes nothing more: the letters still unread are not read.
void still_writing() {
    if (!std::cout)
        throw CommandFailed("cannot write the letters to standard output");
}

// Each letter is printed as it is read, so that a mail store of any size takes the room of one
// letter.
void run(const MailArgs& args) {
    // Showing mail must not lay out the account database it would otherwise create.
    require_bbs_directory(args.host.directory, account_database());
    Runtime runtime(runtime_options(args.host));
    MailStore& mail = runtime.mail();
    if (args.json) {
        JsonArrayOutput list(std::cout);
        mail.for_each_letter(args.to, [&](const StoredLetter& letter) {
            list.add(letter_json(runtime, letter));
            still_writing();
        });
        list.finish();
    } else {
        int64_t shown = 0;
        mail.for_each_letter(args.to, [&](const StoredLetter& letter) {
            if (shown++ > 0)
                std::cout << "\n";
            print_letter(std::cout, runtime, letter);
            still_writing();
        });
        if (shown == 0)
            std::cout << (args.to ? "No letters to " + terminal_text(*args.to) + ".\n"
                                  : std::string("No letters.\n"));
    }
    std::cout.flush();
    still_writing();
}

}  // namespace

void add_mail_command(CLI::App& app) {
    auto args = std::make_shared<MailArgs>();
    CLI::App* command =
        app.add_subcommand("mail", "show the letters in the mail store, each in full");
    add_host_options(command, args->host, false);
    command->add_option("--to", args->to, "only the letters to this user-id")->type_name("USER");
    command->add_flag("--json", args->json, "print the letters as JSON");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
