// zantok classes import|export|list: the host's class database bbsclas.dat as CSV, a table or JSON.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/record_table_command.h"
#include "runtime/keyed_store.h"
#include "sysop/bbs_import.h"

namespace zantok::cli {
namespace {

void class_objects(Runtime& runtime, const std::function<void(const nlohmann::json&)>& add) {
    for_each_stored_class(runtime, [&](const ClassFields& bbs_class) {
        add({{"name", bbs_class.name},
             {"class_days", bbs_class.class_days},
             {"credit_bit", bbs_class.credit_bit},
             {"call_limit", bbs_class.call_limit},
             {"day_limit", bbs_class.day_limit},
             {"keys", bbs_class.keys}});
    });
}

std::string limit_text(int16_t minutes) {
    return minutes == -1 ? "none" : std::to_string(minutes);
}

void class_rows(Runtime& runtime, const std::function<void(const std::vector<std::string>&)>& add) {
    for_each_stored_class(runtime, [&](const ClassFields& bbs_class) {
        add({terminal_text(bbs_class.name),
             bbs_class.class_days == -1 ? "unlimited" : std::to_string(bbs_class.class_days),
             bbs_class.credit_bit ? "yes" : "no", limit_text(bbs_class.call_limit),
             limit_text(bbs_class.day_limit), terminal_text(bbs_class.keys)});
    });
}

RecordTableVerb classes_verb() {
    return {
        .name = "classes",
        .one_record = "class",
        .help = "import, export or list the host's account classes (bbsclas.dat)",
        .import_help =
            "store the classes of a CSV file (name,class_days,credit_bit,call_limit,"
            "day_limit,keys): all of them, or none when any row is bad",
        .export_help = "write every class as CSV, in name order",
        .list_help = "show every class, in name order",
        .file_name = KeyedStore::class_file_name,
        .file_kind = "class database",
        .import = import_classes,
        .export_csv = export_classes,
        .json_records = class_objects,
        .table_rows = class_rows,
        .columns = {{"NAME"},
                    {"CLASS DAYS", true},
                    {"CREDIT BIT"},
                    {"MINUTES PER CALL", true},
                    {"MINUTES PER DAY", true},
                    {"KEYS"}},
    };
}

}  // namespace

void add_classes_command(CLI::App& app) {
    add_record_table_verb(app, classes_verb());
}
}  // namespace zantok::cli
