// The page of zantok report: the board's figures as one self-contained HTML file, its charts
// inline SVG, for a sysop to open in a browser.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "sysop/board_report.h"

namespace zantok::cli {

// What the page needs besides the figures: where the board is, and what made the page.
struct PageTitle {
    std::string board;    // the BBS directory, as the sysop named it
    std::string version;  // the command's version, "2.05"
};

// Writes the whole page: inline CSS, one <svg> per chart (bars with their labels and values,
// each bar's data-label and data-value attributes saying what it shows), no script, nothing
// fetched (a content security policy forbids it), no fonts but the browser's own. Every stored
// text is escaped for HTML. The charts are sections with the ids accounts-per-class,
// due-tonight, days-running-out and letters-per-night.
void write_html_report(std::ostream& out, const BoardFigures& figures, const PageTitle& title);

// A text for HTML, in an element or in a quoted attribute alike: & < > " ' as references, and
// control characters and backslashes shown as the command shows them on a terminal (\xNN, \\).
std::string html_text(std::string_view text);

}  // namespace zantok::cli
