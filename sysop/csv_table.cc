// CSV read into rows with their line numbers (over libcsv), and CSV written so that it reads back
// the same.
#include "sysop/csv_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <utility>

namespace zantok {

namespace {

// Cuts CSV text into pieces of at most one line for libcsv, whose callbacks only gather fields and
// rows; finished rows reach the handler after libcsv has returned. feed keeps the line count, and
// finish must come last to close a row that has no line end. An exception raised in a callback is
// held in callback_error_ and thrown again outside, since it may not cross libcsv's C frames. A
// row is numbered by its first segment with more than blanks in it, which the test here finds.
// Writing quotes just the fields that would read back differently.
bool holds_row_content(std::string_view segment) {
    for (char c : segment)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return true;
    return false;
}

}  // namespace

CsvReader::CsvReader(std::string source_name, CsvRowHandler handler)
    : source_name_(std::move(source_name)), handler_(std::move(handler)) {
    // Strict mode makes libcsv stop at a misplaced quote instead of taking it as text; the second
    // flag makes csv_fini fail when a quoted field is still open.
    if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw HostError(source_name_ + ": cannot set up the CSV reader (out of memory)");
}

CsvReader::~CsvReader() {
    csv_free(&parser_);
}

void CsvReader::feed(std::string_view text) {
    if (finished_)
        throw HostError(source_name_ + ": CSV text fed after its end");
    if (text.empty())
        return;
    // The last piece ended in CR and left its line uncounted. An LF at the front here belongs to
    // that CR, and the loop below counts the pair once; anything else means the CR was a line end
    // by itself. An empty piece returns above, so it leaves the question open.
    if (pending_cr_) {
        pending_cr_ = false;
        if (text.front() != '\n')
            ++line_;
    }
    // Each line goes to libcsv on its own, so that a row's first line and the line of an error
    // are known.
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        // The segment includes its line end and is parsed before line_ moves on, so rows and
        // errors in it get the right number.
        parse_segment(text.substr(start, i + 1 - start));
        start = i + 1;
        if (c == '\n') {
            ++line_;
        } else if (i + 1 == text.size()) {
            pending_cr_ = true;
        } else if (text[i + 1] != '\n') {
            ++line_;
        }
    }
    if (start < text.size())
        parse_segment(text.substr(start));
}

void CsvReader::finish() {
    if (finished_)
        return;
    finished_ = true;
    // The open field began where the field before it ended, or with the row if it is the first.
    // Read before csv_fini, whose callbacks may change both.
    size_t open_line = current_.fields.empty() ? row_line_ : field_line_;
    int status = csv_fini(&parser_, on_field, on_row_end, this);
    if (callback_error_)
        std::rethrow_exception(callback_error_);
    if (status != 0) {
        if (csv_error(&parser_) == CSV_EPARSE)
            fail(open_line, "a quoted field is never closed (a \" is missing)");
        throw HostError(source_name_ + ": " + csv_strerror(csv_error(&parser_)));
    }
    deliver_rows();
}

void CsvReader::parse_segment(std::string_view segment) {
    // Blank lines start no row, and later lines of a quoted field find awaiting_row_ false, so
    // row_line_ stays at the line where the row began.
    if (awaiting_row_ && holds_row_content(segment)) {
        awaiting_row_ = false;
        row_line_ = line_;
        field_line_ = line_;
    }
    size_t parsed = csv_parse(&parser_, segment.data(), segment.size(), on_field, on_row_end, this);
    if (callback_error_)
        std::rethrow_exception(callback_error_);
    // libcsv returns how many bytes it took; fewer than given means it stopped at an error.
    if (parsed != segment.size()) {
        if (csv_error(&parser_) == CSV_EPARSE)
            fail(line_,
                 "a double quote is out of place (a field holding quotes must be quoted whole, "
                 "with each quote inside doubled)");
        throw HostError(source_name_ + ": " + csv_strerror(csv_error(&parser_)));
    }
    deliver_rows();
}

void CsvReader::deliver_rows() {
    // Emptied before the handler runs, so a row whose handler throws is not delivered a second
    // time.
    std::vector<CsvRow> rows = std::exchange(completed_, {});
    for (CsvRow& row : rows) handler_(std::move(row));
}

void CsvReader::fail(size_t line, const std::string& why) const {
    throw CsvSyntaxError(source_name_ + " line " + std::to_string(line) + ": " + why);
}

// libcsv calls these two from C; nothing may escape them.
void CsvReader::on_field(void* text, size_t length, void* reader) {
    auto* self = static_cast<CsvReader*>(reader);
    try {
        if (self->callback_error_)
            return;
        self->current_.fields.emplace_back(text != nullptr ? static_cast<const char*>(text) : "",
                                           text != nullptr ? length : 0);
        // Past the comma the next field opens on this same line, which finish needs to name an
        // unclosed one.
        self->field_line_ = self->line_;
    } catch (...) {
        self->callback_error_ = std::current_exception();
    }
}

void CsvReader::on_row_end(int, void* reader) {
    auto* self = static_cast<CsvReader*>(reader);
    try {
        if (self->callback_error_)
            return;
        self->current_.line = self->row_line_;
        self->completed_.push_back(std::exchange(self->current_, {}));
        self->awaiting_row_ = true;
    } catch (...) {
        self->callback_error_ = std::current_exception();
    }
}

void read_csv_text(std::string_view text, const std::string& source_name,
                   const CsvRowHandler& handler) {
    CsvReader reader(source_name, handler);
    reader.feed(text);
    reader.finish();
}

void read_csv_file(const std::filesystem::path& file, const CsvRowHandler& handler,
                   const std::string& source_name) {
    std::string name = source_name.empty() ? file.filename().string() : source_name;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw HostError("cannot read " + file.string() + ": " + std::strerror(errno));
    CsvReader reader(name, handler);
    std::string block(1 << 16, '\0');
    bool first = true;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        std::string_view piece(block.data(), static_cast<size_t>(in.gcount()));
        // A spreadsheet's UTF-8 byte-order mark is not part of the first field.
        if (first && piece.starts_with("\xEF\xBB\xBF"))
            piece.remove_prefix(3);
        first = false;
        reader.feed(piece);
    }
    // Checked before finish, so that a failed read is not reported as an unclosed quote. Rows read
    // until then have already gone to the handler.
    if (in.bad())
        throw HostError("cannot read " + file.string() + ": " + std::strerror(errno));
    reader.finish();
}

std::string csv_field(std::string_view text) {
    bool quote = !text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                                   text.back() == ' ' || text.back() == '\t');
    for (char c : text)
        if (c == ',' || c == '"' || c == '\r' || c == '\n')
            quote = true;
    if (!quote)
        return std::string(text);
    // libcsv quotes the whole field and doubles the quotes in it; it says first how long that is.
    std::string quoted(csv_write(nullptr, 0, text.data(), text.size()), '\0');
    // For a"b the first call returns 6, and this one fills in "a""b".
    csv_write(quoted.data(), quoted.size(), text.data(), text.size());
    return quoted;
}

void write_csv_row(std::ostream& out, const std::vector<std::string>& fields) {
    // Several empty fields need no quotes, as their commas already make the line a row.
    if (fields.size() == 1 && fields.front().empty()) {
        out << "\"\"\n";
        return;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out << ',';
        out << csv_field(fields[i]);
    }
    out << '\n';
}

}  // namespace zantok
