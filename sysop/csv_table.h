// CSV read into rows with their line numbers (over libcsv), and CSV written so that it reads back
// the same.
#pragma once

#include <csv.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/host_error.h"

namespace zantok {

// Malformed CSV, "NAME line N: why".
class CsvSyntaxError : public HostError {
  public:
    using HostError::HostError;
};

struct CsvRow {
    size_t line = 0;  // the line the row begins on, counted from 1
    std::vector<std::string> fields;
};

using CsvRowHandler = std::function<void(CsvRow&& row)>;

// Reads CSV text: fields separated by commas; a field in double quotes may hold commas, line
// breaks and doubled quotes (each one quote); rows end with LF, CR LF or CR; blank lines are
// skipped; unquoted fields lose their leading and trailing spaces and tabs. Each completed row
// goes to the handler, in order, and never from inside libcsv, so the handler may throw.
// Malformed quoting is a CsvSyntaxError: a quote inside an unquoted field, text
// after a closing quote, or (at finish) a quoted field that is never closed, with the line on
// which that field opened.
class CsvReader {
  public:
    CsvReader(std::string source_name, CsvRowHandler handler);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // The next piece of the text; pieces may be cut anywhere, also inside a CR LF.
    void feed(std::string_view text);
    // The end of the text; the last row needs no line end. Nothing may be fed afterwards.
    void finish();

  private:
    void parse_segment(std::string_view segment);
    void deliver_rows();
    [[noreturn]] void fail(size_t line, const std::string& why) const;
    static void on_field(void* text, size_t length, void* reader);
    static void on_row_end(int terminator, void* reader);

    std::string source_name_;
    CsvRowHandler handler_;
    csv_parser parser_{};
    size_t line_ = 1;
    bool pending_cr_ = false;   // the last piece ended in CR: a line end, unless LF follows
    bool awaiting_row_ = true;  // no row is under way
    bool finished_ = false;
    size_t row_line_ = 1;    // where the row under way began
    size_t field_line_ = 1;  // where the last field of the row under way ended
    CsvRow current_;
    std::vector<CsvRow> completed_;
    std::exception_ptr callback_error_;
};

// A whole text, or a whole file named in messages by source_name (by default its file name); a
// file that cannot be read is a HostError naming it.
void read_csv_text(std::string_view text, const std::string& source_name,
                   const CsvRowHandler& handler);
void read_csv_file(const std::filesystem::path& file, const CsvRowHandler& handler,
                   const std::string& source_name = "");

// One field as CSV: in double quotes, with quotes doubled, when it holds a comma, a quote, a line
// break, or begins or ends with a space or tab; else as it stands.
std::string csv_field(std::string_view text);
// One row, fields separated by commas, ended by LF. A row of one empty field is written "" so
// that it is not read back as a blank line.
void write_csv_row(std::ostream& out, const std::vector<std::string>& fields);

}  // namespace zantok
