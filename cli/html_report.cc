// The page of zantok report: HTML with inline CSS and SVG bar charts, written in one pass.
#include "cli/html_report.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/terminal_text.h"

namespace zantok::cli {
namespace {

// Nothing the page could fetch or run: styles only from the page itself.
constexpr const char* content_policy = "default-src 'none'; style-src 'unsafe-inline'";

// Bars carry two classes, such as "bar credits", and both selectors weigh the same, so the later
// rule wins: rect.bar has to stay above the colours that override it. A kind without a rule of its
// own, like "recorded", keeps the blue of rect.bar.
constexpr const char* page_style = R"(
:root { color-scheme: light; }
body { font-family: system-ui, "DejaVu Sans", sans-serif; margin: 2rem auto; max-width: 56rem;
       padding: 0 1rem; color: #1d2330; background: #f6f7f9; }
h1 { font-size: 1.6rem; margin: 0 0 .2rem; }
h2 { font-size: 1.15rem; margin: 0 0 .3rem; }
header p { margin: 0 0 1.2rem; color: #4a5363; }
section { background: #fff; border: 1px solid #dde1e7; border-radius: 8px; padding: 1rem 1.2rem;
          margin: 0 0 1rem; }
section p { margin: 0 0 .6rem; color: #4a5363; font-size: .9rem; }
svg { display: block; max-width: 100%; height: auto; }
svg text { font-size: 13px; fill: #1d2330; }
svg text.value { font-variant-numeric: tabular-nums; }
svg text.axis { font-size: 11px; fill: #5b6474; }
rect.bar { fill: #3b6fb6; }
rect.unrecorded { fill: #9aa3b2; }
rect.credits { fill: #d9822b; }
rect.days { fill: #c23d3d; }
rect.both { fill: #8c2f7a; }
rect.held_back { fill: #6b7a8f; }
rect.exempt { fill: #3d9b6e; }
rect.soon { fill: #c23d3d; }
rect.later { fill: #d9822b; }
rect.month { fill: #e0b53a; }
rect.none { fill: #9aa3b2; }
rect.night { fill: #3b6fb6; }
line.base { stroke: #8a93a3; stroke-width: 1; }
footer { color: #6b7384; font-size: .8rem; }
.tiles { display: grid; grid-template-columns: repeat(4, 1fr); gap: .8rem; margin: 0 0 1rem; }
.tile { background: #fff; border: 1px solid #dde1e7; border-radius: 8px; padding: .7rem 1rem; }
.tile b { display: block; font-size: 1.7rem; font-variant-numeric: tabular-nums; }
.tile span { color: #4a5363; font-size: .85rem; }
)";

// Works on one source character at a time, so the & of a reference just written is never escaped
// again. Both quote marks are covered because the result also goes inside quoted attributes.
void append_reference(std::string& out, char c) {
    switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
    }
}

// One bar of a horizontal chart.
struct Bar {
    // May hold any stored text, such as a class name.
    std::string label;  // as stored; escaped when written
    // A value of 0 or less gets a bar of no width, but its number is still printed.
    int64_t value = 0;
    // Written into the class attribute unescaped, so it has to be a fixed word from the code,
    // never stored text; a colour of its own needs a matching rect rule in page_style.
    std::string kind;       // the bar's CSS class
    std::string note = {};  // a second, quieter part of the label ("no class record")
};

// Horizontal bars, one a row: the label right-aligned before the bar, the value after it. The
// longest bar is the widest value's; a value above 0 is never drawn shorter than 1 pixel.
void write_bar_chart(std::ostream& out, const std::string& name, const std::string& what,
                     const std::vector<Bar>& bars) {
    // Labels end at 236 and bars start at 246. The longest bar ends at 676, and its value starts 6
    // further on, which leaves 78 pixels for the digits before the edge at 760.
    constexpr int width = 760, label_end = 236, bar_start = 246, bar_room = 430, row = 26;
    // Each row takes 26 pixels, plus 4 above the first and 4 below the last: six bars make a chart
    // 164 high.
    const int height = row * static_cast<int>(bars.size()) + 8;
    // Starting from 0 means a chart with nothing above 0 leaves widest at 0, which the test below
    // uses to avoid dividing by it.
    int64_t widest = 0;
    for (const Bar& bar : bars) widest = std::max(widest, bar.value);
    // name and what go into attributes as they are, so callers pass literals only.
    out << "<svg role=\"img\" class=\"chart\" data-chart=\"" << name << "\" aria-label=\"" << what
        << "\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' '
        << height << "\">\n";
    int y = 4;
    for (const Bar& bar : bars) {
        int length = 0;
        // Multiplying before dividing keeps the fraction: 3 where the widest is 7 gives 1290 / 7 =
        // 184 pixels. For 1 out of 1000 the division gives 0, and the max lifts it to 1 so that
        // the bar can be seen.
        if (widest > 0 && bar.value > 0)
            length = std::max<int>(1, static_cast<int>(bar.value * bar_room / widest));
        // Escaped once here, then used three times: as the visible label, in the data-label
        // attribute and in the tooltip.
        const std::string label = html_text(bar.label);
        // The bar fills y + 4 to y + 22, so its centre is y + 13. Text is placed by its baseline,
        // hence the extra 4 that makes label and value look centred on it.
        const int middle = y + row / 2;
        out << "<g class=\"row\">";
        out << "<text class=\"label\" x=\"" << label_end << "\" y=\"" << middle + 4
            << "\" text-anchor=\"end\">" << label;
        if (!bar.note.empty())
            out << " <tspan class=\"axis\">(" << html_text(bar.note) << ")</tspan>";
        out << "</text>";
        // Written for a value of 0 too, with width 0, so that each row has its data-label and
        // data-value.
        out << "<rect class=\"bar " << bar.kind << "\" data-label=\"" << label << "\" data-value=\""
            << bar.value << "\" x=\"" << bar_start << "\" y=\"" << y + 4 << "\" width=\"" << length
            << "\" height=\"" << row - 8 << "\" rx=\"2\"><title>" << label << ": " << bar.value
            << "</title></rect>";
        out << "<text class=\"value\" x=\"" << bar_start + length + 6 << "\" y=\"" << middle + 4
            << "\">" << bar.value << "</text>";
        out << "</g>\n";
        y += row;
    }
    out << "</svg>\n";
}

std::string short_month(int month) {
    // Indexed only after the range check, so a month outside 1 to 12 shows as "?" instead of
    // reading past the table.
    static constexpr const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "?";
}

// A column a night, oldest on the left: the letters above each column, the day of the month
// below it and the month's name under its first day shown (and under the 1st).
void write_nights_chart(std::ostream& out, const std::vector<NightLetters>& nights) {
    // The width is fixed, whatever the number of nights: 30 columns of 24 end at 740, while a 31st
    // would end at 764, outside the viewBox.
    constexpr int width = 760, left = 20, column = 24, gap = 0, top = 22, room = 150;
    // The line the columns stand on, at 172. The 40 pixels below it hold the day at base + 15 and
    // the month at base + 31.
    constexpr int base = top + room;
    const int height = base + 40;
    int64_t most = 0;
    for (const NightLetters& night : nights) most = std::max(most, night.letters);
    out << "<svg role=\"img\" class=\"chart\" "
           "data-chart=\"letters-per-night\" aria-label=\"letters per night\" width=\""
        << width << "\" height=\"" << height << "\" viewBox=\"0 0 " << width << ' ' << height
        << "\">\n";
    int x = left;
    for (size_t i = 0; i < nights.size(); ++i) {
        const NightLetters& night = nights[i];
        int tall = 0;
        // Same scaling as in the bar chart, against 150 pixels: 5 letters where the busiest night
        // had 20 gives 750 / 20 = 37.
        if (most > 0 && night.letters > 0)
            tall = std::max<int>(1, static_cast<int>(night.letters * room / most));
        const std::string date = date_text(night.date);
        const int middle = x + column / 2;
        out << "<g class=\"night\">";
        // SVG's y grows downwards, so a column starts at base - tall to end on the base line; its
        // number sits 4 pixels above that.
        out << "<rect class=\"bar night\" data-label=\"" << date << "\" data-value=\""
            << night.letters << "\" x=\"" << x + 3 << "\" y=\"" << base - tall << "\" width=\""
            << column - 6 << "\" height=\"" << tall << "\" rx=\"2\"><title>" << date << ": "
            << night.letters << (night.letters == 1 ? " letter" : " letters") << "</title></rect>";
        out << "<text class=\"value axis\" x=\"" << middle << "\" y=\"" << base - tall - 4
            << "\" text-anchor=\"middle\">" << night.letters << "</text>";
        out << "<text class=\"axis\" x=\"" << middle << "\" y=\"" << base + 15
            << "\" text-anchor=\"middle\">" << night.date.day << "</text>";
        if (i == 0 || night.date.day == 1)
            out << "<text class=\"axis\" x=\"" << x + 3 << "\" y=\"" << base + 31 << "\">"
                << short_month(night.date.month) << ' ' << night.date.year << "</text>";
        out << "</g>\n";
        x += column + gap;
    }
    // Drawn after the columns, when x has reached the right edge of the last one, so the line
    // spans exactly the nights shown.
    out << "<line class=\"base\" x1=\"" << left << "\" y1=\"" << base << "\" x2=\"" << x
        << "\" y2=\"" << base << "\"/>\n";
    out << "</svg>\n";
}

// Keeps the order of figures.classes. The grey "unrecorded" kind and the note go together, so the
// missing record can be told without the colour.
std::vector<Bar> class_bars(const BoardFigures& figures) {
    std::vector<Bar> bars;
    for (const ClassCount& counted : figures.classes)
        bars.push_back({.label = counted.name,
                        .value = counted.accounts,
                        .kind = counted.has_record ? "recorded" : "unrecorded",
                        .note = counted.has_record ? "" : "no class record"});
    // Accounts not listed under a class name are gathered in one last bar, left out when there are
    // none.
    if (figures.accounts_in_further_classes > 0)
        bars.push_back({.label = "further classes",
                        .value = figures.accounts_in_further_classes,
                        .kind = "unrecorded",
                        .note = "no class record"});
    return bars;
}

std::vector<Bar> due_bars(const DueCounts& due) {
    // The order here is the order on the page. The refused bar is inserted at index 3, between
    // "credits and days" and "held back by the ledger", so adding or moving one of the first three
    // entries means changing that offset.
    std::vector<Bar> bars = {
        {.label = "credits", .value = due.credits_only, .kind = "credits"},
        {.label = "days", .value = due.days_only, .kind = "days"},
        {.label = "credits and days", .value = due.both, .kind = "both"},
        {.label = "held back by the ledger", .value = due.held_back, .kind = "held_back"},
        {.label = "exempt, own key", .value = due.exempt_own, .kind = "exempt"},
        {.label = "exempt, class's key", .value = due.exempt_class, .kind = "exempt"}};
    // Only a board whose mail service refuses an addressee has these; a bar of 0 would puzzle.
    if (due.refused > 0)
        bars.insert(
            bars.begin() + 3,
            {.label = "refused by the mail service", .value = due.refused, .kind = "held_back"});
    return bars;
}

std::vector<Bar> days_bars(const DaysRunningOut& days) {
    // Runs parallel to DaysRunningOut::horizons: a further horizon needs a further kind here, and
    // a colour for it in page_style.
    static constexpr const char* kinds[] = {"soon", "later", "month"};
    std::vector<Bar> bars;
    for (size_t i = 0; i < DaysRunningOut::horizons.size(); ++i)
        bars.push_back({.label = "within " + std::to_string(DaysRunningOut::horizons[i]) + " days",
                        .value = days.within[i],
                        .kind = kinds[i]});
    bars.push_back({.label = "no days left", .value = days.no_days_left, .kind = "none"});
    return bars;
}

// Only exactly 1 takes the singular, so 0 reads "0 letters".
std::string plural(int64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The four figures a sysop looks for first, above the charts.
void write_tiles(std::ostream& out, const BoardFigures& figures, int64_t letters) {
    // Writes name and what unescaped; the calls below build them from literals and a number.
    const auto tile = [&](const char* name, int64_t value, const std::string& what) {
        out << "<div class=\"tile\" data-tile=\"" << name << "\"><b>" << value << "</b><span>"
            << what << "</span></div>\n";
    };
    out << "<div class=\"tiles\">\n";
    tile("accounts", figures.accounts, figures.accounts == 1 ? "account" : "accounts");
    tile("letters-tonight", figures.due.letters,
         figures.due.letters == 1 ? "letter due tonight" : "letters due tonight");
    // The wording is fixed while the count comes from the first horizon, so the two agree only as
    // long as that horizon is 7 days.
    tile("within-7-days", figures.days.within[0], "run out within 7 days");
    tile("letters-sent", letters,
         (letters == 1 ? "letter in " : "letters in ") + std::to_string(figures.nights.size()) +
             " nights");
    out << "</div>\n";
}

}  // namespace

std::string html_text(std::string_view text) {
    // Control characters and backslashes are made visible first and the references come last, so
    // whatever terminal_text returns is escaped as well.
    const std::string shown = terminal_text(text);
    std::string out;
    // A lower bound only: the text grows with each reference, as when A&B becomes A&amp;B.
    out.reserve(shown.size());
    for (char c : shown) append_reference(out, c);
    return out;
}

void write_html_report(std::ostream& out, const BoardFigures& figures, const PageTitle& title) {
    const std::string board = html_text(title.board);
    const std::string night = date_text(figures.date);
    // Summed once from the nights the chart draws, so the tile and the sentence above the chart
    // agree with the columns.
    int64_t letters = 0;
    for (const NightLetters& counted : figures.nights) letters += counted.letters;

    // The policy comes before the style element, since a policy in a meta element applies only to
    // what follows it.
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << content_policy << "\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>Board report: " << board << ", " << night << "</title>\n"
        << "<style>" << page_style << "</style>\n</head>\n<body>\n";
    out << "<header>\n<h1>Board report</h1>\n<p>" << board << " &middot; the night of " << night
        << "</p>\n</header>\n";
    write_tiles(out, figures, letters);

    out << "<section id=\"accounts-per-class\">\n<h2>Accounts per class</h2>\n";
    // Without a class there would be a chart with no rows, so a sentence takes its place. The
    // other two bar charts need no such test, as their lists are never empty.
    if (figures.classes.empty())
        out << "<p>No accounts and no classes yet.</p>\n";
    else
        write_bar_chart(out, "accounts-per-class", "accounts per class", class_bars(figures));
    out << "</section>\n";

    out << "<section id=\"due-tonight\">\n<h2>Due tonight</h2>\n<p>"
        << plural(figures.due.letters, "letter", "letters")
        << " tonight, by the texts the module composed them from, as its own preview of the night "
           "shows; and the users it passes over.</p>\n";
    write_bar_chart(out, "due-tonight", "users due tonight by reason", due_bars(figures.due));
    out << "</section>\n";

    out << "<section id=\"days-running-out\">\n<h2>Days running out</h2>\n<p>Accounts by their "
           "stored days left, in classes whose days run out";
    // Says how many accounts the chart leaves out, so that its bars are not taken for the whole
    // board. The full stop follows separately because this part is optional.
    if (figures.days.never_run_out > 0)
        out << " (" << plural(figures.days.never_run_out, "account", "accounts")
            << " in classes whose days never run out left out)";
    out << ".</p>\n";
    write_bar_chart(out, "days-running-out", "accounts by days left", days_bars(figures.days));
    out << "</section>\n";

    // The first date is that of the leftmost column. With no nights front() would be undefined, so
    // the report's own night stands at both ends of the range.
    out << "<section id=\"letters-per-night\">\n<h2>Letters sent per night</h2>\n<p>"
        << plural(letters, "letter", "letters") << " in the mail store dated "
        << (figures.nights.empty() ? night : date_text(figures.nights.front().date)) << " to "
        << night << ".</p>\n";
    write_nights_chart(out, figures.nights);
    out << "</section>\n";

    out << "<footer>Made by zantok report " << html_text(title.version) << ".</footer>\n"
        << "</body>\n</html>\n";
}

}  // namespace zantok::cli
