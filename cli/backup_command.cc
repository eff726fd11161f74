// zantok backup: a consistent copy of a whole board, made while callers are on-line and a night
// may run, to a new directory; the verb tells every file it copied and its size.
#include "cli/backup_command.h"

#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/written_output.h"
#include "runtime/credentials.h"
#include "runtime/host_error.h"
#include "runtime/keyed_store.h"
#include "server/ssh_host_key.h"
#include "server/ssh_key_file.h"
#include "sysop/board_backup.h"

namespace zantok::cli {
namespace {

struct BackupOptions {
    HostOptions host;
    std::string destination;
};

// The width is a minimum: "1234" in 10 gets six spaces before it, while a text of 12 characters
// comes back whole. The comparison is needed because the subtraction is unsigned and would wrap to
// a huge count for a longer text.
std::string right_aligned(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Makes the copy first and reports afterwards: nothing is printed until back_up_board has
// returned, so a backup that throws leaves no partial list on standard output.
void run_backup(const BackupOptions& options) {
    require_bbs_directory(options.host.directory, account_database());
    BoardBackupOptions backup;
    // The files of credentials and SSH keys, which back_up_board is told of by name as owner_only.
    // A new file of secrets has to be added to this list to be treated like them.
    backup.owner_only = {Credentials::file_name, server::SshKeyFile::file_name,
                         server::ssh_host_key_file_name};
    const BoardBackup made = back_up_board(options.host.directory, options.destination, backup);

    // A first pass over the files finds the longest name and the sum of the sizes, since the width
    // must be known before the first line is printed. With no files both stay 0.
    size_t name_width = 0;
    uintmax_t total = 0;
    for (const BackedUpFile& file : made.files) {
        name_width = std::max(name_width, file.name.size());
        total += file.size;
    }
    std::cout << "Backed up " << terminal_text(options.host.directory) << " to "
              << terminal_text(options.destination) << ":\n";
    for (const BackedUpFile& file : made.files) {
        // The padding cannot wrap, because name_width is the largest of these sizes. With a
        // longest name of 12, a name of 8 gets four spaces and then the two that part the columns.
        std::cout << "  " << terminal_text(file.name)
                  << std::string(name_width - file.name.size(), ' ') << "  "
                  << right_aligned(std::to_string(file.size), 10) << " bytes"
                  << (file.sqlite ? "  (SQLite online backup)" : "") << "\n";
    }
    for (const std::string& why : made.left_out)
        std::cout << "  left out " << terminal_text(why) << "\n";
    std::cout << made.files.size() << " files, " << total << " bytes; the SQLite files as they "
              << "stood at one moment (" << made.rounds << (made.rounds == 1 ? " round" : " rounds")
              << " of copying)\n";
    // Comes after the last output, so that a failure at any line of the report is noticed. The
    // wording separates the two results: the backup stands even when its list could not be
    // written.
    require_written("the backup was made", "its list of files");
}

}  // namespace

void add_backup_command(CLI::App& app) {
    // Held by shared pointer because the options refer into it and the callback runs after this
    // function has returned.
    auto options = std::make_shared<BackupOptions>();
    CLI::App* command = app.add_subcommand(
        "backup", "copy a whole board to a new directory while it runs (callers, a night)");
    add_host_options(command, options->host, false);
    command
        ->add_option("DEST", options->destination,
                     "the directory to make: it must not exist, or be empty")
        ->type_name("DIRECTORY")
        ->required();
    command->callback([options] { run_backup(*options); });
}

}  // namespace zantok::cli
