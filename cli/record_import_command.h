// zantok accounts import and zantok classes import: a CSV file, or standard input, into a keyed
// file, merged or in place of what it held.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "runtime/runtime.h"
#include "sysop/bbs_import.h"

namespace zantok::cli {

struct RecordImportVerb {
    std::string name;  // the verb and its records, as messages name them: "accounts"
    std::string help;
    ImportResult (*import)(Runtime& runtime, const ImportSource& source, ImportMode mode);
};

// Adds `<name> import FILE --dir [--replace]` to the verb. FILE - reads standard input (which is
// read whole before the BBS is locked, since the import reads its file twice). All of it is stored
// in one batch, or none (the first problems listed, the rest counted); a kept import is told to the
// audit trail unless it changed nothing. A refused or failed import leaves behind no keyed file
// that it created.
void add_record_import_command(CLI::App& verb, const RecordImportVerb& import);

}  // namespace zantok::cli
