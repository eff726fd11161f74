// A CSV file's text made from its columns and rows, as the tests of the importer write their files.
#pragma once

#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/csv_table.h"

namespace zantok::testing {

// The header of columns, then each row, written as export writes them.
inline std::string csv_of(std::span<const std::string_view> columns,
                          const std::vector<std::vector<std::string>>& rows) {
    std::ostringstream out;
    write_csv_row(out, std::vector<std::string>(columns.begin(), columns.end()));
    for (const auto& row : rows) write_csv_row(out, row);
    return out.str();
}

}  // namespace zantok::testing
