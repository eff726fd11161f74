// zantok due: who would get a letter tonight and why, from the module's own preview of the night;
// with --all also who is held back by the ledger, refused or exempt.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/due_preview.h"
#include "cli/json_array_output.h"
#include "cli/reason_text.h"
#include "cli/text_table.h"
#include "sysop/csv_table.h"
#include "sysop/due_list.h"

namespace zantok::cli {
namespace {

// The preview fills a DueList once, and then one of three writers reads it back as a table, JSON
// or CSV. Nothing goes to standard output until the preview has succeeded, so a failed one leaves
// no partial list there.
struct DueArgs {
    HostOptions host;
    bool json = false;
    bool csv = false;
    bool all = false;
};

std::vector<std::string> table_row(const UserVerdict& verdict) {
    return {terminal_text(verdict.user_id), terminal_text(verdict.class_name),
            verdict_reason_text(verdict)};
}

// Measured in a first read of the list, printed in a second, so that the table takes the room
// of one row however many users are due.
void write_text(std::ostream& out, DueList& list, bool all) {
    const DueCounts& counts = list.counts();
    // The count covers just the kinds of verdict asked for. With no letters, two held back and one
    // exempt, it is 3 with --all and a table follows; without --all it is 0 and one sentence is
    // printed instead.
    const int64_t shown =
        all ? counts.letters + counts.held_back + counts.refused + counts.exempt() : counts.letters;
    if (shown == 0) {
        out << (all ? "Nobody is due or exempt tonight.\n" : "Nobody is due tonight.\n");
        return;
    }
    TextTable table({{"user_id"}, {"class"}, {"reason"}});
    // Every row must be measured before the heading is printed, since the widths are shared by all
    // lines.
    list.for_each([&](const UserVerdict& verdict) { table.measure(table_row(verdict)); });
    out << table.heading_line() << "\n";
    list.for_each(
        [&](const UserVerdict& verdict) { out << table.line(table_row(verdict)) << "\n"; });
}

void write_json(std::ostream& out, DueList& list) {
    JsonArrayOutput array(out);
    list.for_each([&](const UserVerdict& verdict) { array.add(verdict_json(verdict)); });
    array.finish();
}

// An empty cell tells a reason that does not apply from a real zero: number_if(true, 0) gives "0",
// number_if(false, 0) gives "".
std::string number_if(bool given, int64_t value) {
    return given ? std::to_string(value) : "";
}

// csv_row must give its eleven values in this same order; nothing here ties a value to its heading
// but its place.
const std::vector<std::string> csv_columns = {
    "user_id",          "class",     "status",        "credits",
    "credit_threshold", "days_left", "day_threshold", "warned_days_left",
    "warned_credits",   "key",       "key_holder"};

std::vector<std::string> csv_row(const UserVerdict& verdict) {
    const DueReasons& reasons = verdict.reasons;
    // The key and its holder are filled in for exempt users only; in other rows these last two
    // cells are empty.
    const bool exempt = verdict.kind == VerdictKind::exempt;
    return {verdict.user_id,
            verdict.class_name,
            verdict_kind_name(verdict.kind),
            number_if(reasons.credits, reasons.credits_left),
            number_if(reasons.credits, reasons.credit_threshold),
            number_if(reasons.days, reasons.days_left),
            number_if(reasons.days, reasons.day_threshold),
            verdict.warned ? std::to_string(verdict.warned->days_left) : "",
            verdict.warned ? std::to_string(verdict.warned->credits) : "",
            exempt ? verdict.key : "",
            exempt ? key_holder_name(verdict.key_holder) : ""};
}

void write_csv(std::ostream& out, DueList& list) {
    write_csv_row(out, csv_columns);
    list.for_each([&](const UserVerdict& verdict) { write_csv_row(out, csv_row(verdict)); });
}

void run(const DueArgs& args) {
    // The scope is fixed before the preview runs, so the list is set up for everyone or for
    // letters alone, and write_text must be told the same choice.
    DueList list(args.all ? DueScope::everyone : DueScope::letters);
    preview_due(args.host, list, true);
    if (args.json)
        write_json(std::cout, list);
    else if (args.csv)
        write_csv(std::cout, list);
    else
        write_text(std::cout, list, args.all);
    // Output may still sit in the buffer, and a full disk or closed pipe may show only when it is
    // written out, so the flush comes before the stream is tested.
    std::cout.flush();
    if (!std::cout)
        throw CommandFailed("the preview ran, but its list cannot be written to standard output");
}

}  // namespace

void add_due_command(CLI::App& app) {
    // Held by the callback too, because parsing fills it after this function has returned.
    auto args = std::make_shared<DueArgs>();
    CLI::App* command = app.add_subcommand(
        "due", "who would get a letter tonight and why, from the module's own preview");
    add_host_options(command, args->host);
    CLI::Option* json = command->add_flag("--json", args->json,
                                          "print a JSON array: user_id, class, status, reasons");
    // The parser refuses --csv together with --json, so the order of the tests in run never has to
    // choose between them.
    command->add_flag("--csv", args->csv, "print CSV with a header line")->excludes(json);
    command->add_flag("--all", args->all,
                      "also the users held back by the ledger, refused by the address check, or "
                      "exempt by key");
    command->callback([args] { run(*args); });
}
}  // namespace zantok::cli
