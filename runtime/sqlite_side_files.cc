// The files SQLite keeps beside a keyed file, which whatever copies, replaces or removes keyed
// files must treat along with them.
#include "runtime/sqlite_side_files.h"

#include <array>
#include <utility>

#include "runtime/ascii_case.h"

namespace zantok {

namespace {

// The side files whose names are the database's and a fixed ending.
constexpr std::array<std::pair<std::string_view, SqliteSideFile>, 3> fixed_endings = {{
    {"-journal", SqliteSideFile::rollback_journal},
    {"-wal", SqliteSideFile::write_ahead_log},
    {"-shm", SqliteSideFile::log_index},
}};

constexpr std::string_view super_journal_marker = "-mj";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (ascii_upper(c) >= 'A' && ascii_upper(c) <= 'F');
}

bool is_super_journal(std::string_view name) {
    size_t digits = name.size();
    while (digits > 0 && is_hex_digit(name[digits - 1])) --digits;
    if (digits == name.size() || digits <= super_journal_marker.size())
        return false;  // no digits, or nothing before the marker
    return ends_with_ignoring_case(name.substr(0, digits), super_journal_marker);
}

}  // namespace

std::vector<std::string> sqlite_side_file_names(std::string_view database) {
    std::vector<std::string> names;
    for (const auto& [ending, kind] : fixed_endings)
        names.push_back(std::string(database) + std::string(ending));
    return names;
}

SqliteSideFile sqlite_side_file_kind(std::string_view name) {
    for (const auto& [ending, kind] : fixed_endings)
        if (name.size() > ending.size() && ends_with_ignoring_case(name, ending))
            return kind;
    return is_super_journal(name) ? SqliteSideFile::super_journal : SqliteSideFile::none;
}

bool holds_unfinished_write(SqliteSideFile kind) {
    return kind == SqliteSideFile::rollback_journal || kind == SqliteSideFile::write_ahead_log ||
           kind == SqliteSideFile::super_journal;
}

}  // namespace zantok
