// A verb over one of the host's keyed files (accounts, classes): export and list.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/text_table.h"
#include "runtime/runtime.h"
#include "sysop/bbs_export.h"

namespace zantok::cli {

// What sets one such verb apart. Its messages name the records by the verb's name ("cannot write
// the accounts to standard output").
struct RecordTableVerb {
    std::string name;        // the verb and its records: "accounts"
    std::string one_record;  // one of them, for the count under the table: "account"
    std::string help;        // the help lines of the verb and its two subcommands
    std::string export_help;
    std::string list_help;
    std::string file_name;  // the keyed file that export and list need: "accounts.dat"
    std::string file_kind;  // what it is, in the message when it is missing: "account database"
    // Writes the header and every stored record as CSV.
    void (*export_csv)(Runtime& runtime, std::ostream& out);
    // Hands add every stored record in key order as a JSON object, texts as they are stored.
    void (*json_records)(Runtime& runtime, const std::function<void(const nlohmann::json&)>& add);
    // Hands add every stored record in key order as a table row, one field per column, stored
    // texts made terminal-safe.
    void (*table_rows)(Runtime& runtime,
                       const std::function<void(const std::vector<std::string>&)>& add);
    std::vector<TableColumn> columns;
};

// Adds `<name> export --dir [--output FILE]` and `<name> list --dir [--json]` (the import is
// cli/record_import_command's). Export and list refuse a directory without the keyed file, so as
// not to create it, and print each record as it is read, so that a file of any size takes the
// room of one record (the table is read twice: once for its column widths, once to print). An
// export to a file writes FILE.partial and renames it, and removes it on any failure. add_first
// adds the verb's subcommands that its help lists before export and list (import).
CLI::App& add_record_table_verb(CLI::App& app, const RecordTableVerb& verb,
                                const std::function<void(CLI::App& command)>& add_first = {});

}  // namespace zantok::cli
