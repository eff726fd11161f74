// The night's letters, ledger and delivery log set beside the whole-night block's.
#include "bench/support/night_comparison.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/support/sqlite_connection.h"
#include "host/record_layout.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void differ(const std::string& what) {
    throw std::runtime_error("the whole-night SQL block did not do the night's work: " + what);
}

std::string_view column_bytes(sqlite3_stmt* row, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
    return bytes == nullptr
               ? std::string_view()
               : std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(row, column)));
}

// Where two texts part, for a message: the offset and a little of each side from there.
std::string parting(std::string_view night, std::string_view block) {
    size_t at = 0;
    while (at < night.size() && at < block.size() && night[at] == block[at]) ++at;
    const auto excerpt = [at](std::string_view text) {
        if (text.size() <= at)
            return std::string("(its end)");
        std::string quoted(1, '"');
        for (const char c : text.substr(at, 40)) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\n') {
                quoted.append("\\n");
            } else if (byte < 0x20 || byte == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                quoted.append(escaped);
            } else {
                quoted.push_back(c);
            }
        }
        quoted.push_back('"');
        return quoted;
    };
    return "from byte " + std::to_string(at) + ": the night's " + excerpt(night) +
           ", the block's " + excerpt(block);
}

// A file opened to read, or none when it does not exist; the night writes mail.dat and
// zantok.dat only once it has something to put in them.
std::unique_ptr<SqliteConnection> read_only(const fs::path& file) {
    if (!fs::exists(file))
        return nullptr;
    return std::make_unique<SqliteConnection>(file, SQLITE_OPEN_READONLY);
}

void compare_letters(const fs::path& mail, const SqliteConnection& block) {
    constexpr const char* letters =
        "SELECT id, sender, addressee, topic, date, time, flags, body FROM letters ORDER BY id";
    constexpr const char* fields[] = {"id",   "sender", "addressee", "topic",
                                      "date", "time",   "flags",     "body"};
    const std::unique_ptr<SqliteConnection> night = read_only(mail);
    Statement night_rows;
    if (night)
        night_rows = night->prepare(letters, "cannot read the night's letters");
    const Statement block_rows = block.prepare(letters, "cannot read the block's letters");
    for (int64_t count = 0;; ++count) {
        const bool night_has =
            night_rows && night->step(night_rows.get(), "cannot read the night's letters");
        const bool block_has = block.step(block_rows.get(), "cannot read the block's letters");
        if (!night_has && !block_has)
            return;
        if (night_has != block_has)
            differ("the night stored " + std::string(night_has ? "more" : "fewer") +
                   " letters than the block, which stored " + (block_has ? "more than " : "") +
                   std::to_string(count));
        const int64_t id = sqlite3_column_int64(block_rows.get(), 0);
        for (int field = 0; field < 8; ++field) {
            const std::string_view night_field = column_bytes(night_rows.get(), field);
            const std::string_view block_field = column_bytes(block_rows.get(), field);
            if (night_field != block_field)
                differ("letter " + std::to_string(count + 1) + " (the block's id " +
                       std::to_string(id) + "): the " + fields[field] + " differs " +
                       parting(night_field, block_field));
        }
    }
}

// A ledger entry as its fields' texts and numbers: a record's bytes past a field's terminator
// are not the entry's.
struct LedgerEntry {
    std::string user_id, class_name;
    int64_t days = 0, credits = 0;
    bool operator==(const LedgerEntry&) const = default;
    std::string text() const {
        std::string text = user_id;
        text += " (";
        text += class_name;
        text += ", ";
        text += std::to_string(days);
        text += " days, ";
        text += std::to_string(credits);
        text += " credits)";
        return text;
    }
};

LedgerEntry decoded_entry(std::string_view record) {
    if (record.size() != ledger_layout::size)
        differ("an entry of zantok.dat is " + std::to_string(record.size()) + " bytes, not " +
               std::to_string(ledger_layout::size));
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    const auto field = [&](FieldSpan span) {
        const char* start = record.data() + span.offset;
        return std::string(start, strnlen(start, span.width));
    };
    return {field(ledger_layout::user_id), field(ledger_layout::class_name),
            read_u16(bytes, ledger_layout::days_left.offset),
            read_i32(bytes, ledger_layout::credits.offset)};
}

void compare_ledger(const fs::path& ledger_file, const SqliteConnection& block) {
    const std::unique_ptr<SqliteConnection> night = read_only(ledger_file);
    Statement night_rows;
    if (night)
        night_rows =
            night->prepare("SELECT data FROM records ORDER BY key", "cannot read the ledger");
    const Statement block_rows =
        block.prepare("SELECT user_id, class, days, credits FROM ledger ORDER BY user_id",
                      "cannot read the block's ledger");
    for (int64_t count = 0;; ++count) {
        const bool night_has =
            night_rows && night->step(night_rows.get(), "cannot read the ledger");
        const bool block_has = block.step(block_rows.get(), "cannot read the block's ledger");
        if (!night_has && !block_has)
            return;
        if (night_has != block_has)
            differ("the night's ledger holds " + std::string(night_has ? "more" : "fewer") +
                   " entries than the block's, after " + std::to_string(count) + " alike");
        const LedgerEntry night_entry = decoded_entry(column_bytes(night_rows.get(), 0));
        const LedgerEntry block_entry{std::string(column_bytes(block_rows.get(), 0)),
                                      std::string(column_bytes(block_rows.get(), 1)),
                                      sqlite3_column_int64(block_rows.get(), 2),
                                      sqlite3_column_int64(block_rows.get(), 3)};
        if (night_entry != block_entry)
            differ("ledger entry " + std::to_string(count + 1) + ": the night's " +
                   night_entry.text() + ", the block's " + block_entry.text());
    }
}

// A log line by line, each with its line break; a file that does not exist reads as empty.
class LogLines {
  public:
    explicit LogLines(const fs::path& file) : file_(file) {
        if (fs::exists(file)) {
            in_.open(file, std::ios::binary);
            if (!in_)
                throw std::runtime_error(file.string() + ": cannot open it to read");
        }
    }
    // The next line, or false at the end.
    bool next(std::string& line) {
        if (!in_.is_open() || !std::getline(in_, line)) {
            if (in_.is_open() && in_.bad())
                throw std::runtime_error(file_.string() + ": cannot read it");
            return false;
        }
        if (!in_.eof())
            line.push_back('\n');
        return true;
    }

  private:
    fs::path file_;
    std::ifstream in_;
};

// Line by line, so that the benchmark's own memory stays below the nights' it measures: a child
// the benchmark starts is reported with the benchmark's peak when that is the greater.
void compare_logs(const fs::path& night_log, const fs::path& block_log) {
    LogLines night(night_log);
    LogLines block(block_log);
    std::string night_line, block_line;
    for (int64_t number = 1;; ++number) {
        const bool night_has = night.next(night_line);
        const bool block_has = block.next(block_line);
        if (!night_has && !block_has)
            return;
        if (!night_has)
            night_line.clear();
        if (!block_has)
            block_line.clear();
        if (night_line != block_line)
            differ("ZANTOK.LOG line " + std::to_string(number) + " differs " +
                   parting(night_line, block_line));
    }
}

}  // namespace

void check_same_night(const fs::path& bbs, const fs::path& block_copy, const fs::path& block_log) {
    const SqliteConnection block(block_copy, SQLITE_OPEN_READONLY);
    compare_letters(bbs / "mail.dat", block);
    compare_ledger(bbs / ledger_layout::file_name, block);
    compare_logs(bbs / "ZANTOK.LOG", block_log);
}

}  // namespace zantok::bench
