// What several verbs share: the host options, the BBS check, the module library's place, safe
// terminal text.
#include "cli/common.h"

#include "cli/commands.h"
#include "cli/install_layout.h"
#include "cli/option_checks.h"
#include "runtime/keyed_store.h"

#include <unistd.h>

#include <cstdlib>

namespace zantok::cli {

// CLI11 keeps references to the fields of options and fills them while parsing, so the struct must
// outlive the parse; the verbs here hold theirs in a shared_ptr for that. With with_clock false,
// date and time stay empty optionals.
void add_host_options(CLI::App* command, HostOptions& options, bool with_clock) {
    command->add_option("--dir", options.directory, "the BBS directory")
        ->required()
        ->type_name("DIR");
    if (with_clock) {
        command->add_option("--date", options.date, "the host clock's date, YYYY-MM-DD")
            ->check(host_clock_date())
            ->type_name("YYYY-MM-DD");
        command->add_option("--time", options.time, "the host clock's time, HH:MM:SS")
            ->check(host_clock_time())
            ->type_name("HH:MM:SS");
    }
}

// Carries over the directory, date and time alone. Every other runtime option keeps its default,
// so a verb that changes one, such as the charge rate, sets it on the result.
RuntimeOptions runtime_options(const HostOptions& options) {
    RuntimeOptions runtime;
    runtime.directory = options.directory;
    runtime.date = options.date;
    runtime.time = options.time;
    return runtime;
}

KeyedFile account_database() {
    return {"account database", KeyedStore::account_file_name};
}

void require_bbs_directory(const std::string& directory) {
    if (!std::filesystem::is_directory(directory))
        throw CommandFailed("no BBS directory " + terminal_text(directory));
}

// The directory is checked first, so a missing one gets its own message and not the advice about a
// missing file.
void require_bbs_directory(const std::string& directory, const KeyedFile& holding) {
    require_bbs_directory(directory);
    if (!std::filesystem::exists(std::filesystem::path(directory) / holding.name))
        throw CommandFailed(terminal_text(directory) + " holds no " + holding.kind + " " +
                            holding.name + " (lay out a BBS with zantok init)");
}

std::filesystem::path module_library_path() {
    // A variable that is set but empty counts as unset. The configured path is returned as it
    // stands, with no check that a file is there.
    if (const char* configured = std::getenv("ZANTOK_MODULE"); configured && *configured)
        return configured;
    return module_beside_command();
}

}  // namespace zantok::cli
