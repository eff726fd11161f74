// Tables for the terminal whose columns line up by the columns each text takes on the screen.
#include "cli/text_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "cli/display_width.h"

namespace zantok::cli {
namespace {

// Lays out rows in columns whose widths start at the headings and only grow, through measure or
// widen. line pads each cell to the widths known at that moment, so measuring comes before
// printing. Both refuse a row with more cells than columns, while a shorter row is accepted.
// table_text runs the whole sequence for rows already in memory.
void require_fits(const std::vector<std::string>& row, size_t columns) {
    if (row.size() > columns)
        throw std::logic_error("a table row of " + std::to_string(row.size()) + " cells for " +
                               std::to_string(columns) + " columns");
}

}  // namespace

TextTable::TextTable(std::vector<TableColumn> columns) : columns_(std::move(columns)) {
    for (const TableColumn& column : columns_) widths_.push_back(display_width(column.heading));
}

void TextTable::measure(const std::vector<std::string>& row) {
    require_fits(row, widths_.size());
    for (size_t i = 0; i < row.size(); ++i)
        widths_[i] = std::max(widths_[i], display_width(row[i]));
}

// Never narrows a column; a column number out of range throws std::out_of_range.
void TextTable::widen(size_t column, size_t width) {
    widths_.at(column) = std::max(widths_.at(column), width);
}

std::string TextTable::heading_line() const {
    std::vector<std::string> headings;
    for (const TableColumn& column : columns_) headings.push_back(column.heading);
    return line(headings);
}

std::string TextTable::line(const std::vector<std::string>& row) const {
    require_fits(row, widths_.size());
    std::string shown;
    for (size_t i = 0; i < widths_.size(); ++i) {
        static const std::string empty;
        const std::string& cell = i < row.size() ? row[i] : empty;
        const size_t width = display_width(cell);
        // A cell of width 3 in a column of 5 gets 2 spaces. A wider cell gets none: the unsigned
        // subtraction would wrap to a huge count.
        const size_t pad = width < widths_[i] ? widths_[i] - width : 0;
        if (i > 0)
            shown += "  ";
        if (columns_[i].right_aligned)
            shown.append(pad, ' ').append(cell);
        else
            shown.append(cell).append(pad, ' ');
    }
    // For a line of nothing but spaces the search gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased.
    shown.erase(shown.find_last_not_of(' ') + 1);
    return shown;
}

std::string table_text(std::vector<TableColumn> columns,
                       const std::vector<std::vector<std::string>>& rows) {
    TextTable table(std::move(columns));
    for (const auto& row : rows) table.measure(row);
    std::string text = table.heading_line() + "\n";
    for (const auto& row : rows) text += table.line(row) + "\n";
    return text;
}

}  // namespace zantok::cli
