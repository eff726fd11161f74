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

// The style for standard output: the terminal's width when it is one, else $COLUMNS, else 80;
// block characters when the locale's character set is UTF-8 (LC_ALL, else LC_CTYPE, else LANG,
// the first that is set, names UTF-8).
BarStyle bar_style_for_stdout();

// A bar for value of widest, in room columns: the widest value fills them, a value above 0 takes
// at least the smallest piece, 0 takes none. Block characters in eighths of a column, or '#'.
std::string bar(int64_t value, int64_t widest, int room, bool utf8);

// The whole report, every stored text made safe for the terminal.
void write_text_report(std::ostream& out, const BoardFigures& figures, const std::string& board,
                       const BarStyle& style);

}  // namespace zantok::cli
