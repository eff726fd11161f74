// The export and list subcommands that the accounts and classes verbs share.
#include "cli/record_table_command.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/json_array_output.h"
#include "cli/terminal_safe_output.h"
#include "runtime/keyed_store.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct TableArgs {
    HostOptions host;
    std::string output;
    bool json = false;
};

// FILE.partial while the export writes it: removed on every way out but the rename to FILE.
class PartialFile {
  public:
    explicit PartialFile(fs::path path) : path_(std::move(path)) {}
    ~PartialFile() {
        if (renamed_)
            return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    void rename_to(const fs::path& output) {
        std::error_code error;
        fs::rename(path_, output, error);
        if (error)
            throw CommandFailed("cannot write " + terminal_text(output.string()) + ": " +
                                error.message());
        renamed_ = true;
    }

  private:
    fs::path path_;
    bool renamed_ = false;
};

void export_file(const RecordTableVerb& verb, const TableArgs& args) {
    // Reading commands must not create the database they are asked to show.
    require_bbs_directory(args.host.directory, {verb.file_kind, verb.file_name});
    Runtime runtime(runtime_options(args.host));
    if (args.output.empty()) {
        if (isatty(STDOUT_FILENO)) {
            TerminalSafeOutput safe(std::cout);
            std::ostream text(&safe);
            verb.export_csv(runtime, text);
            safe.finish();
        } else {
            verb.export_csv(runtime, std::cout);
        }
        std::cout.flush();
        if (!std::cout)
            throw CommandFailed("cannot write the " + verb.name + " to standard output");
        return;
    }
    // A failed export leaves no half-written file behind, nor the output's old one changed.
    fs::path partial = args.output + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        throw CommandFailed("cannot write " + terminal_text(args.output));
    PartialFile written(partial);
    verb.export_csv(runtime, out);
    out.close();
    if (!out)
        throw CommandFailed("cannot write " + terminal_text(args.output));
    written.rename_to(args.output);
}

void still_writing(const RecordTableVerb& verb) {
    if (!std::cout)
        throw CommandFailed("cannot write the " + verb.name + " to standard output");
}

// The table is read twice within one read of the file, which sees the same records both times:
// first for the width of each column, then to print it.
void print_table(const RecordTableVerb& verb, Runtime& runtime) {
    TextTable table(verb.columns);
    int64_t count = 0;
    verb.table_rows(runtime, [&](const std::vector<std::string>& row) {
        ++count;
        table.measure(row);
    });
    std::cout << table.heading_line() << "\n";
    still_writing(verb);
    verb.table_rows(runtime, [&](const std::vector<std::string>& row) {
        std::cout << table.line(row) << "\n";
        still_writing(verb);
    });
    std::cout << count << " " << (count == 1 ? verb.one_record : verb.name) << "\n";
}

void list_records(const RecordTableVerb& verb, const TableArgs& args) {
    // Reading commands must not create the database they are asked to show.
    require_bbs_directory(args.host.directory, {verb.file_kind, verb.file_name});
    Runtime runtime(runtime_options(args.host));
    if (args.json) {
        JsonArrayOutput list(std::cout);
        verb.json_records(runtime, [&](const nlohmann::json& record) {
            list.add(record);
            still_writing(verb);
        });
        list.finish();
    } else {
        print_table(verb, runtime);
    }
    std::cout.flush();
    still_writing(verb);
}

}  // namespace

CLI::App& add_record_table_verb(CLI::App& app, const RecordTableVerb& verb_description,
                                const std::function<void(CLI::App& command)>& add_first) {
    auto verb = std::make_shared<const RecordTableVerb>(verb_description);
    CLI::App* command = app.add_subcommand(verb->name, verb->help);
    command->require_subcommand(1);
    if (add_first)
        add_first(*command);

    auto export_args = std::make_shared<TableArgs>();
    CLI::App* export_command = command->add_subcommand("export", verb->export_help);
    add_host_options(export_command, export_args->host, false);
    export_command
        ->add_option("--output", export_args->output,
                     "the file to write (standard output when not given)")
        ->type_name("FILE");
    export_command->callback([verb, export_args] { export_file(*verb, *export_args); });

    auto list_args = std::make_shared<TableArgs>();
    CLI::App* list = command->add_subcommand("list", verb->list_help);
    add_host_options(list, list_args->host, false);
    list->add_flag("--json", list_args->json, "a JSON array in place of the table");
    list->callback([verb, list_args] { list_records(*verb, *list_args); });
    return *command;
}

}  // namespace zantok::cli
