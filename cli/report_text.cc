// The terminal form of zantok report: labelled values with bars, aligned by display width, in
// at most 80 columns and, for a board of a few classes, one screen of 24 lines.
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
// them). No empty line parts the charts: the headings stand at the margin and the rows below
// them, and the lines are kept for one screen.
void write_chart(std::ostream& out, const std::string& heading, const std::vector<Row>& rows,
                 const BarStyle& style) {
    out << heading << "\n";
    TextTable table({{.heading = ""}, {.heading = "", .right_aligned = true}, {.heading = ""}});
    size_t label_width = 0, value_width = 1;
    int64_t widest = 0;
    for (const Row& row : rows) {
        table.measure({row.label, std::to_string(row.value)});
        label_width = std::max(label_width, display_width(row.label));
        value_width = std::max(value_width, std::to_string(row.value).size());
        widest = std::max(widest, row.value);
    }
    const int used = static_cast<int>(2 + label_width + 2 + value_width + 2);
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

// text in at most columns of the terminal: whole when it fits, else its end after "...", since
// the end of a path names the board.
std::string fitted_from_the_end(const std::string& text, size_t columns) {
    if (display_width(text) <= columns)
        return text;
    const std::string dots = "...";
    for (size_t start = 1; start < text.size(); ++start) {
        // Cut only before the first byte of a character.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            continue;
        const std::string end = text.substr(start);
        if (display_width(end) + dots.size() <= columns)
            return dots + end;
    }
    return dots;
}

// One cell of the nights' bar: nothing for 0, else a height in eighths of the widest, at least
// the lowest; the eight block heights of UTF-8 from U+2581 up, or eight ASCII marks.
std::string night_cell(int64_t value, int64_t widest, bool utf8) {
    if (value <= 0 || widest <= 0)
        return " ";
    static constexpr const char* blocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                             "\u2585", "\u2586", "\u2587", "\u2588"};
    static constexpr const char* marks = "_.:-=+*#";
    const int64_t height = std::clamp<int64_t>((value * 8 + widest - 1) / widest, 1, 8);
    return utf8 ? std::string(blocks[height - 1]) : std::string(1, marks[height - 1]);
}

// The nights as one line: the first night's date, a cell per night, the last night's date, and
// the most letters of a night, which a full cell stands for.
void write_nights(std::ostream& out, const std::vector<NightLetters>& nights, bool utf8) {
    int64_t letters = 0, widest = 0;
    for (const NightLetters& night : nights) {
        letters += night.letters;
        widest = std::max(widest, night.letters);
    }
    out << "Letters sent per night: " << plural(letters, "letter", "letters")
        << " in the mail store over the last " << nights.size() << " nights\n";
    if (nights.empty())
        return;
    std::string cells;
    for (const NightLetters& night : nights) cells += night_cell(night.letters, widest, utf8);
    out << "  " << date_text(nights.front().date) << " |" << cells << "| "
        << date_text(nights.back().date) << "  most " << widest << "\n";
}

}  // namespace

BarStyle bar_style_for_stdout() {
    BarStyle style;
    style.columns = std::min(terminal_columns(), most_report_columns);
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* locale = std::getenv(name); locale != nullptr && *locale != '\0') {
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
    const std::string night = ", the night of " + date_text(figures.date) + ", " +
                              plural(figures.accounts, "account", "accounts");
    const std::string title = "Board report: ";
    // The night and the count are ASCII: their bytes are their columns.
    const size_t fixed = title.size() + night.size();
    const size_t columns = static_cast<size_t>(style.columns);
    const size_t room = columns > fixed + 10 ? columns - fixed : 10;
    out << title << fitted_from_the_end(terminal_text(board), room) << night << "\n";

    std::vector<Row> classes;
    bool unrecorded = false;
    for (const ClassCount& counted : figures.classes) {
        classes.push_back(
            {terminal_text(counted.name) + (counted.has_record ? "" : " *"), counted.accounts});
        unrecorded = unrecorded || !counted.has_record;
    }
    if (figures.accounts_in_further_classes > 0) {
        classes.push_back({"further classes *", figures.accounts_in_further_classes});
        unrecorded = true;
    }
    if (classes.empty())
        out << "Accounts per class: no accounts and no classes yet\n";
    else
        write_chart(out, "Accounts per class", classes, style);
    if (unrecorded)
        out << "  * no record in bbsclas.dat\n";

    const DueCounts& due = figures.due;
    std::vector<Row> reasons = {
        {"credits", due.credits_only},       {"days", due.days_only},
        {"credits and days", due.both},      {"held back by the ledger", due.held_back},
        {"exempt, own key", due.exempt_own}, {"exempt, class's key", due.exempt_class}};
    // Only a board whose mail service refuses an addressee has these; a line of 0 would puzzle.
    if (due.refused > 0)
        reasons.insert(reasons.begin() + 3, {"refused by the mail service", due.refused});
    write_chart(out,
                "Due tonight: " + plural(due.letters, "letter", "letters") +
                    ", by the module's own preview of the night",
                reasons, style);

    std::vector<Row> days;
    for (size_t i = 0; i < DaysRunningOut::horizons.size(); ++i)
        days.push_back({"within " + std::to_string(DaysRunningOut::horizons[i]) + " days",
                        figures.days.within[i]});
    days.push_back({"no days left", figures.days.no_days_left});
    // The accounts left out are told in the heading: a line of its own would take a row of the
    // screen.
    std::string days_heading = "Days running out: stored days left";
    if (figures.days.never_run_out > 0)
        days_heading = "Days running out (stored; " +
                       plural(figures.days.never_run_out, "account", "accounts") +
                       " whose days never run out left out)";
    write_chart(out, days_heading, days, style);

    write_nights(out, figures.nights, style.utf8);
}

}  // namespace zantok::cli
