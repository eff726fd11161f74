// zantok classes import|export|list: the host's class database bbsclas.dat as CSV, a table or JSON.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "cli/common.h"
#include "runtime/bbs_import.h"
#include "runtime/keyed_store.h"

namespace zantok::cli {
namespace {

namespace fs = std::filesystem;

struct ClassesArgs {
    HostOptions host;
    std::string file;
    std::string output;
    bool json = false;
};

void require_directory(const std::string& directory) {
    if (!fs::is_directory(directory))
        throw CommandFailed("no BBS directory " + terminal_text(directory));
}

// Reading commands must not create the database they are asked to show.
void require_classes(const std::string& directory) {
    require_directory(directory);
    if (!fs::exists(fs::path(directory) / KeyedStore::class_file_name))
        throw CommandFailed(terminal_text(directory) + " holds no class database " +
                            KeyedStore::class_file_name + " (lay out a BBS with zantok init)");
}

void require_file(const std::string& file) {
    if (!fs::exists(file))
        throw CommandFailed("cannot read " + terminal_text(file) + ": no such file");
    if (!fs::is_regular_file(file))
        throw CommandFailed("cannot read " + terminal_text(file) + ": not a file");
}

void import_file(const ClassesArgs& args) {
    require_directory(args.host.directory);
    require_file(args.file);
    Runtime runtime(runtime_options(args.host));
    try {
        ImportResult result = import_classes(runtime, args.file);
        std::cout << terminal_text(fs::path(args.file).filename().string()) << ": " << result.rows
                  << " classes imported (" << result.added << " added, " << result.replaced
                  << " replaced)\n";
    } catch (const ImportRejected& rejected) {
        for (const auto& problem : rejected.problems()) std::cerr << problem << "\n";
        throw CommandFailed(terminal_text(fs::path(args.file).filename().string()) +
                            ": nothing was imported; " +
                            std::to_string(rejected.problems().size()) +
                            (rejected.problems().size() == 1 ? " problem" : " problems"));
    }
}

void export_file(const ClassesArgs& args) {
    require_classes(args.host.directory);
    Runtime runtime(runtime_options(args.host));
    if (args.output.empty()) {
        if (isatty(STDOUT_FILENO)) {
            std::ostringstream text;
            export_classes(runtime, text);
            std::cout << terminal_text(text.str(), true);
        } else {
            export_classes(runtime, std::cout);
        }
        std::cout.flush();
        if (!std::cout)
            throw CommandFailed("cannot write the classes to standard output");
        return;
    }
    // A failed export leaves no half-written file behind.
    fs::path partial = args.output + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        export_classes(runtime, out);
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw CommandFailed("cannot write " + terminal_text(args.output));
        }
    }
    fs::rename(partial, args.output);
}

void print_table(const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows,
                 const std::vector<bool>& right) {
    std::vector<size_t> widths(header.size());
    for (size_t i = 0; i < header.size(); ++i) widths[i] = header[i].size();
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    auto print_row = [&](const std::vector<std::string>& row) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string pad(widths[i] - row[i].size(), ' ');
            line += i > 0 ? "  " : "";
            line += right[i] ? pad + row[i] : row[i] + pad;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        std::cout << line << "\n";
    };
    print_row(header);
    for (const auto& row : rows) print_row(row);
}

std::string limit_text(int16_t minutes) {
    return minutes == -1 ? "none" : std::to_string(minutes);
}

void list_classes(const ClassesArgs& args) {
    require_classes(args.host.directory);
    Runtime runtime(runtime_options(args.host));
    std::vector<ClassFields> classes = stored_classes(runtime);
    if (args.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& bbs_class : classes)
            list.push_back({{"name", bbs_class.name},
                            {"class_days", bbs_class.class_days},
                            {"credit_bit", bbs_class.credit_bit},
                            {"call_limit", bbs_class.call_limit},
                            {"day_limit", bbs_class.day_limit},
                            {"keys", bbs_class.keys}});
        std::cout << list.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& bbs_class : classes)
        rows.push_back(
            {terminal_text(bbs_class.name),
             bbs_class.class_days == -1 ? "unlimited" : std::to_string(bbs_class.class_days),
             bbs_class.credit_bit ? "yes" : "no", limit_text(bbs_class.call_limit),
             limit_text(bbs_class.day_limit), terminal_text(bbs_class.keys)});
    print_table({"NAME", "CLASS DAYS", "CREDIT BIT", "MINUTES PER CALL", "MINUTES PER DAY", "KEYS"},
                rows, {false, true, false, true, true, false});
    std::cout << classes.size() << (classes.size() == 1 ? " class\n" : " classes\n");
}

CommandRegistration registration([](CLI::App& app) {
    CLI::App* classes = app.add_subcommand(
        "classes", "import, export or list the host's account classes (bbsclas.dat)");
    classes->require_subcommand(1);

    auto import_args = std::make_shared<ClassesArgs>();
    CLI::App* import = classes->add_subcommand(
        "import",
        "store the classes of a CSV file (name,class_days,credit_bit,call_limit,day_limit,keys): "
        "all of them, or none when any row is bad");
    import->add_option("FILE", import_args->file, "the CSV file")->required();
    add_host_options(import, import_args->host, false);
    import->callback([import_args] { import_file(*import_args);
});

auto export_args = std::make_shared<ClassesArgs>();
CLI::App* export_command =
    classes->add_subcommand("export", "write every class as CSV, in name order");
add_host_options(export_command, export_args->host, false);
export_command->add_option("--output", export_args->output,
                           "the file to write (standard output when not given)");
export_command->callback([export_args] { export_file(*export_args); });

auto list_args = std::make_shared<ClassesArgs>();
CLI::App* list = classes->add_subcommand("list", "show every class, in name order");
add_host_options(list, list_args->host, false);
list->add_flag("--json", list_args->json, "a JSON array in place of the table");
list->callback([list_args] { list_classes(*list_args); });
});

}  // namespace
}  // namespace zantok::cli
