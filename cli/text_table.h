// Tables for the terminal whose columns line up by the columns each text takes on the screen
// (display_width), not by its bytes, so that ZOË, 名前 or a combining accent keep their row
// straight.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zantok::cli {

struct TableColumn {
    std::string heading;
    bool right_aligned = false;
};

// Every cell is a text as the terminal shows it: a stored text passes through terminal_text
// first (its escapes, such as \x1b, are then measured as the characters they are shown as). Cells
// of a column are padded with spaces to the column's width, columns are parted by two spaces, and
// a line ends without spaces. A table that is read as it is printed is measured first and printed
// afterwards, row by row, so that it takes the room of one row; a cell wider than its column (a
// row that was not measured) pushes the rest of its line to the right.
class TextTable {
  public:
    // The columns start as wide as their headings.
    explicit TextTable(std::vector<TableColumn> columns);

    // Widens each column to hold the row's cell. A row has at most one cell per column; the cells
    // it lacks are empty.
    void measure(const std::vector<std::string>& row);
    // Widens a column to at least this many terminal columns, for a field of known width.
    void widen(size_t column, size_t width);

    // The headings, and a row, as one line each, without the line feed.
    std::string heading_line() const;
    std::string line(const std::vector<std::string>& row) const;

  private:
    std::vector<TableColumn> columns_;
    std::vector<size_t> widths_;
};

// A whole table at once: the heading line and a line for each row, each ending in a line feed.
std::string table_text(std::vector<TableColumn> columns,
                       const std::vector<std::vector<std::string>>& rows);

}  // namespace zantok::cli
