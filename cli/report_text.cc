// The terminal form of zantok report: labelled values with bars, aligned by display width.
#include "cli/report_text.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string_view>
#include <vector>

#include "cli/display_width.h"
#include "cli/text_table.h"
#include "runtime/terminal_text.h"

namespace zantok::cli {
namespace {

// Folds A to Z by hand, so the result does not hang on the C locale in force. Both spellings
// count: "en_US.UTF-8" and "C.utf8" match, a bare "C" does not.
bool names_utf8(std::string_view locale) {
    std::string lower;
    for (char c : locale) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

int terminal_columns() {
    winsize size{};
    // A terminal may report a width of 0; that falls through to COLUMNS like a failed call.
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long value = std::strtol(columns, &end, 10);
        // The whole text must be a number: end == columns means no digits were read, and a
        // character left at end refuses "80x". Values outside 1 to 1000 are ignored too.
        if (end != columns && *end == '\0' && value > 0 && value <= 1000)
            return static_cast<int>(value);
    }
    return 80;
}

// One line of a chart: a label as the terminal shows it, and its value.
struct Row {
    // Printed as it stands, so a stored text has to pass through terminal_text before it is put
    // here.
    std::string label;
    int64_t value = 0;
};

// The rows under a heading: labels padded to the widest, values right-aligned, then the bars in
// the room the line has left (never less than 10 columns, so that a narrow terminal still sees
// them).
void write_chart(std::ostream& out, const std::string& heading, const std::vector<Row>& rows,
                 const BarStyle& style) {
    out << "\n" << heading << "\n";
    TextTable table({{.heading = ""}, {.heading = "", .right_aligned = true}, {.heading = ""}});
    // The rows are walked twice, since a bar's length needs the widest label and the largest value
    // of them all. With only zeros, widest stays 0 and bar returns nothing.
    size_t label_width = 0, value_width = 1;
    int64_t widest = 0;
    for (const Row& row : rows) {
        // Only label and value are measured; the bar's room is what these two leave over.
        table.measure({row.label, std::to_string(row.value)});
        label_width = std::max(label_width, display_width(row.label));
        value_width = std::max(value_width, std::to_string(row.value).size());
        // The scale belongs to this one chart, so bars of equal length in two charts can stand for
        // different counts.
        widest = std::max(widest, row.value);
    }
    // The indent, the label, the value and a gap of 2 after each of those two. A label 16 wide and
    // values of 3 digits use 25 columns, which leaves 55 of 80 for the bar. A change to the indent
    // below must be made here too.
    const int used = static_cast<int>(2 + label_width + 2 + value_width + 2);
    // The floor of 10 wins over the line's width: with 25 columns used on a terminal of 30, a full
    // bar runs 5 columns past the edge.
    const int room = std::max(10, style.columns - used);
    for (const Row& row : rows)
        out << "  "
            << table.line(
                   {row.label, std::to_string(row.value), bar(row.value, widest, room, style.utf8)})
            << "\n";
}

// Only a count of exactly 1 takes the singular; 0 takes the plural.
std::string plural(int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

BarStyle bar_style_for_stdout() {
    BarStyle style;
    style.columns = terminal_columns();
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* locale = std::getenv(name); locale != nullptr && *locale != '\0') {
            // The first variable that is not empty decides alone: LC_ALL=C gives '#' bars even
            // when LANG names UTF-8.
            style.utf8 = names_utf8(locale);
            break;
        }
    return style;
}

std::string bar(int64_t value, int64_t widest, int room, bool utf8) {
    // Also keeps the divisions below from a widest of 0.
    if (value <= 0 || widest <= 0 || room <= 0)
        return "";
    if (!utf8) {
        // Multiplies before it divides, or every value below widest would come to 0. The division
        // rounds down: 3 of 200 in 50 columns is 0, raised to 1.
        const int64_t length = std::max<int64_t>(1, value * room / widest);
        return std::string(static_cast<size_t>(length), '#');
    }
    // U+2588 the full block, and U+258F down to U+2589 its left eighths.
    static constexpr const char* eighths[] = {"",       "\u258f", "\u258e", "\u258d",
                                              "\u258c", "\u258b", "\u258a", "\u2589"};
    // Counts in eighths of a column: 5 of 16 in 10 columns is 25 units, drawn as 3 full blocks and
    // a one-eighth block.
    const int64_t units = std::max<int64_t>(1, value * room * 8 / widest);
    std::string drawn;
    for (int64_t i = 0; i < units / 8; ++i) drawn += "\u2588";
    // A remainder of 0 picks the empty string, so the widest value fills exactly room columns.
    drawn += eighths[units % 8];
    return drawn;
}

void write_text_report(std::ostream& out, const BoardFigures& figures, const std::string& board,
                       const BarStyle& style) {
    out << "Board report: " << terminal_text(board) << ", the night of " << date_text(figures.date)
        << ", " << plural(figures.accounts, "account", "accounts") << "\n";

    std::vector<Row> classes;
    bool unrecorded = false;
    for (const ClassCount& counted : figures.classes) {
        classes.push_back(
            {terminal_text(counted.name) + (counted.has_record ? "" : " *"), counted.accounts});
        unrecorded = unrecorded || !counted.has_record;
    }
    // These accounts have no row of their own; one starred row stands for them, and it calls for
    // the footnote as well.
    if (figures.accounts_in_further_classes > 0) {
        classes.push_back({"further classes *", figures.accounts_in_further_classes});
        unrecorded = true;
    }
    if (classes.empty())
        out << "\nAccounts per class: no accounts and no classes yet\n";
    else
        write_chart(out, "Accounts per class", classes, style);
    if (unrecorded)
        out << "  * no record in bbsclas.dat\n";

    const DueCounts& due = figures.due;
    // The order matters: the insert at index 3 below puts the refused row between "credits and
    // days" and "held back by the ledger".
    std::vector<Row> reasons = {
        {"credits", due.credits_only},       {"days", due.days_only},
        {"credits and days", due.both},      {"held back by the ledger", due.held_back},
        {"exempt, own key", due.exempt_own}, {"exempt, class's key", due.exempt_class}};
    // Only a board whose mail service refuses an addressee has these; a line of 0 would puzzle.
    if (due.refused > 0)
        reasons.insert(reasons.begin() + 3, {"refused by the mail service", due.refused});
    write_chart(out,
                "Due tonight: " + plural(due.letters, "letter", "letters") +
                    ", as the module's own preview of the night composes them",
                reasons, style);

    std::vector<Row> days;
    // within and horizons run in parallel, so the same index must serve for label and count.
    for (size_t i = 0; i < DaysRunningOut::horizons.size(); ++i)
        days.push_back({"within " + std::to_string(DaysRunningOut::horizons[i]) + " days",
                        figures.days.within[i]});
    days.push_back({"no days left", figures.days.no_days_left});
    write_chart(out, "Days running out: stored days left, in classes whose days run out", days,
                style);
    if (figures.days.never_run_out > 0)
        out << "  (" << plural(figures.days.never_run_out, "account", "accounts")
            << " in classes whose days never run out left out)\n";

    std::vector<Row> nights;
    int64_t letters = 0;
    // Summed before the chart is drawn, because the total stands in the heading above the rows.
    for (const NightLetters& night : figures.nights) {
        nights.push_back({date_text(night.date), night.letters});
        letters += night.letters;
    }
    write_chart(out,
                "Letters sent per night: " + plural(letters, "letter", "letters") +
                    " in the mail store over the last " + std::to_string(figures.nights.size()) +
                    " nights",
                nights, style);
}

}  // namespace zantok::cli
