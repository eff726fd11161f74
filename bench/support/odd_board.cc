// The odd board: the demo board with what the whole-night block must also get right.
#include "bench/support/odd_board.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "bench/support/sqlite_connection.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error(file.string() + ": cannot write it");
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof())
        throw std::runtime_error(file.string() + ": cannot read it");
    return text;
}

// Puts addition behind the first old that follows anchor in text.
void add_behind(std::string& text, const fs::path& file, const std::string& anchor,
                const std::string& old, const std::string& addition) {
    const size_t from = text.find(anchor);
    const size_t at = from == std::string::npos ? from : text.find(old, from);
    if (at == std::string::npos)
        throw std::runtime_error(file.string() + ": no \"" + old + "\" after \"" + anchor +
                                 "\"; not the demo board's");
    text.insert(at + old.size(), addition);
}

void replace_line(std::string& text, const fs::path& file, const std::string& old,
                  const std::string& line) {
    const size_t at = text.find("\n" + old + "\n");
    if (at == std::string::npos)
        throw std::runtime_error(file.string() + ": no line \"" + old + "\"; not the demo board's");
    text.replace(at + 1, old.size(), line);
}

}  // namespace

void make_board_odd(const fs::path& bbs) {
    {
        const SqliteConnection classes(bbs / "bbsclas.dat", SQLITE_OPEN_READWRITE);
        classes.execute("DELETE FROM records WHERE key IN ('LIFETIME', 'PAYASYOUGO', 'SYSOP')",
                        "cannot remove class records");
        if (sqlite3_changes(classes.get()) != 3)
            throw std::runtime_error((bbs / "bbsclas.dat").string() +
                                     ": not the demo board's classes");
    }
    write_file(bbs / "PREMIUM.LOW",
               "\r\nDear Premium member,\r\n\r\nA bell \a and a delete \x7f, a lone \r here,"
               "\ta tab.\r\n\r\n");
    write_file(bbs / "DAY2.LOW", "Two days left.\x1b[0m\r\n\r\n");
    write_file(bbs / "day4.low", "Four days left, from a file named in small letters.\n\n");
    write_file(bbs / "DAY5.LOW", "");

    const fs::path settings = bbs / "ZANTOK.MCV";
    std::string text = read_file(settings);
    add_behind(text, settings, "17 = \"\"\"", "Hello,", "\\u0007");
    add_behind(text, settings, "18 = \"\"\"", "areas to visit.", "\\u0002");
    add_behind(text, settings, "19 = \"\"\"", "running low.", "\\u001b");
    add_behind(text, settings, "20 = \"\"\"", "-- The Sysop", "\\u0001");
    replace_line(text, settings, "12 = false", "12 = true");
    write_file(settings, text);
}

}  // namespace zantok::bench
