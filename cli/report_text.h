// The terminal form of zantok report: each chart a table of labels and values with bars beside
// them, aligned by display width.
#pragma once

#include <iosfwd>
#include <string>

#include "sysop/board_report.h"

namespace zantok::cli {

// How the bars are drawn: the columns a line may fill, and whether the terminal takes the block
// characters of UTF-8 (else '#').
struct BarStyle {
    int columns = 80;
    bool utf8 = false;
};

// The widest the report's lines are, whatever the terminal's width.
inline constexpr int most_report_columns = 80;

// The style for standard output: the terminal's width when it is one, else $COLUMNS, else 80,
// and never more than most_report_columns;
// block characters when the locale's character set is UTF-8 (LC_ALL, else LC_CTYPE, else LANG,
// the first that is set, names UTF-8).
BarStyle bar_style_for_stdout();

// A bar for value of widest, in room columns: the widest value fills them, a value above 0 takes
// at least the smallest piece, 0 takes none. Block characters in eighths of a column, or '#'.
std::string bar(int64_t value, int64_t widest, int room, bool utf8);

// The whole report, every stored text made safe for the terminal, each chart a heading and its
// rows: the accounts per class, who is due tonight, the days running out, and the letters of each
// night as one line of bars, a cell a night from the oldest (a full cell the most letters of a
// night). A line is at most style.columns wide (the board's name cut from its start to fit, the
// bars shortened), but never less than a chart's labels and the nights' line need; for a board of
// up to 8 classes the whole is at most 24 lines.
void write_text_report(std::ostream& out, const BoardFigures& figures, const std::string& board,
                       const BarStyle& style);

}  // namespace zantok::cli
