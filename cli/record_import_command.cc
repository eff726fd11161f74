// zantok accounts import and zantok classes import: a CSV file, or standard input, into a keyed
// file, merged or in place of what it held.
#include "cli/record_import_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/record_change.h"
#include "sysop/spool_file.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

// How messages name standard input, and the FILE that stands for it.
constexpr const char* standard_input_name = "standard input";
// Matched exactly against FILE, so a real file called "-" can still be imported as "./-".
constexpr const char* standard_input_file = "-";

// As many problems of a refused file as are listed; the rest are counted, as the night's lists
// name their first 20.
constexpr size_t most_problems_listed = 20;

// Filled by the option parser and read only once the command's callback runs; without --replace
// the import merges.
struct ImportArgs {
    HostOptions host;
    std::string file;
    bool replace = false;
};

// Turns away a missing path, a directory or a named pipe with a plain message before the BBS is
// locked. The import reads its file twice, which a pipe could not serve.
void require_file(const std::string& file) {
    if (!fs::exists(file))
        throw CommandFailed("cannot read " + terminal_text(file) + ": no such file");
    if (!fs::is_regular_file(file))
        throw CommandFailed("cannot read " + terminal_text(file) + ": not a file");
}

// Standard input, read to its end into a spool.
void spool_standard_input(SpoolFile& spool) {
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
        // A signal that arrives before any byte was read is no failure, so the read is simply
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw CommandFailed(std::string("cannot read standard input: ") + std::strerror(errno));
        // Zero bytes means the end of the input; a short read does not, since a pipe may hand over
        // less than a block at a time.
        if (got == 0)
            break;
        spool.write(std::string_view(block, static_cast<size_t>(got)));
    }
    spool.flush();
}

// Gives, for example, "12 accounts imported (3 added, 9 replaced)"; in replace mode ", 2 removed"
// follows inside the parentheses, even when the number is 0.
std::string counts(const RecordImportVerb& verb, const ImportResult& result, ImportMode mode) {
    std::string text = std::to_string(result.rows) + " " + verb.name + " imported (" +
                       std::to_string(result.added) + " added, " + std::to_string(result.replaced) +
                       " replaced";
    if (mode == ImportMode::replace)
        text += ", " + std::to_string(result.removed) + " removed";
    return text + ")";
}

void import_records(const RecordImportVerb& verb, const ImportArgs& args) {
    // run_record_change checks the directory again, but asking here makes a wrong --dir fail
    // before standard input is consumed.
    require_bbs_directory(args.host.directory);
    const ImportMode mode = args.replace ? ImportMode::replace : ImportMode::merge;
    // Declared outside the branch, and before source, so that the spool lasts until the import in
    // the callback below is over.
    std::unique_ptr<SpoolFile> spool;
    std::optional<ImportSource> source;
    if (args.file == standard_input_file) {
        spool = std::make_unique<SpoolFile>("the CSV read from standard input");
        spool_standard_input(*spool);
        source = ImportSource::spooled(*spool, standard_input_name);
    } else {
        require_file(args.file);
        source = ImportSource::file(args.file);
    }
    run_record_change(args.host, [&](Runtime& runtime) {
        try {
            const ImportResult result = verb.import(runtime, *source, mode);
            StoredChange stored{.message = source->name() + ": " + counts(verb, result, mode)};
            // Rows that matched what was stored are no change: 5 rows with 5 unchanged and none
            // removed leave the audit entry unset, while the same 5 rows with 2 records removed
            // set it.
            if (result.unchanged < result.rows || result.removed > 0)
                stored.audit = {verb.name + " import" + (args.replace ? " --replace" : ""),
                                source->name() + ": " + counts(verb, result, mode)};
            return stored;
        } catch (const ImportRejected& rejected) {
            const auto& problems = rejected.problems();
            for (size_t i = 0; i < problems.size() && i < most_problems_listed; ++i)
                std::cerr << problems[i] << "\n";
            // The rest is worked out from count(), the full total, and not from the problems held:
            // a count of 23 with 20 listed ends in "... and 3 more problems".
            const int64_t listed =
                static_cast<int64_t>(std::min(problems.size(), most_problems_listed));
            if (rejected.count() > listed)
                std::cerr << "... and " << rejected.count() - listed << " more "
                          << (rejected.count() - listed == 1 ? "problem" : "problems") << "\n";
            // Thrown out of the change itself, so run_record_change never reaches created.keep(),
            // the audit entry or the message.
            throw CommandFailed(source->name() + ": nothing was imported; " +
                                std::to_string(rejected.count()) +
                                (rejected.count() == 1 ? " problem" : " problems"));
        }
    });
}

}  // namespace

void add_record_import_command(CLI::App& verb, const RecordImportVerb& import) {
    // The callback runs after this function has returned, and the parser writes into args through
    // references, so both objects are shared and the callback's copies keep them alive.
    auto description = std::make_shared<const RecordImportVerb>(import);
    auto args = std::make_shared<ImportArgs>();
    CLI::App* command = verb.add_subcommand("import", description->help);
    command->add_option("FILE", args->file, "the CSV file; - reads standard input")
        ->required()
        ->type_name("");
    add_host_options(command, args->host, false);
    command->add_flag("--replace", args->replace,
                      "make the file exactly the CSV: the " + description->name +
                          " it does not hold are removed, in the same one batch");
    command->callback([description, args] { import_records(*description, *args); });
}

}  // namespace zantok::cli
