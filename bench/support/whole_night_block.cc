// The whole night in SQL and the copy it runs over, with SQLite's default settings (a rollback
// journal, full syncs), as the nightly run's own files have them.
#include "bench/support/whole_night_block.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bench/support/board_csv_tables.h"
#include "bench/support/night_texts.h"
#include "bench/support/sqlite_connection.h"

namespace zantok::bench {
namespace {

namespace fs = std::filesystem;

// The letters table and its index are mail.dat's; the ledger is keyed as the keyed file
// zantok.dat is, by the user-id without regard to letter case and without a rowid. night holds
// one row: the settings and texts the module reads at start-up and the night's date and time.
constexpr const char* night_tables = R"(
CREATE TABLE ledger(user_id TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, class TEXT NOT NULL,
                    days INT NOT NULL, credits INT NOT NULL) WITHOUT ROWID;
CREATE TABLE letters(id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT NOT NULL,
                     addressee TEXT NOT NULL, topic TEXT NOT NULL, date INTEGER NOT NULL,
                     time INTEGER NOT NULL, flags INTEGER NOT NULL, body TEXT NOT NULL);
CREATE INDEX letters_by_addressee ON letters(addressee COLLATE NOCASE, id);
CREATE TABLE letter_files(name TEXT PRIMARY KEY COLLATE NOCASE, text TEXT NOT NULL);
CREATE TABLE night(exempt_word TEXT NOT NULL, topic TEXT NOT NULL, credit_threshold INT NOT NULL,
                   day_threshold INT NOT NULL, log_letters INT NOT NULL,
                   warn_credit_bit_classes INT NOT NULL, warn_every_night INT NOT NULL,
                   flags INT NOT NULL, add_days_text INT NOT NULL, add_credits_text INT NOT NULL,
                   date INT NOT NULL, time INT NOT NULL, log_prefix TEXT NOT NULL,
                   opening TEXT NOT NULL, opening_tidied TEXT NOT NULL,
                   credits_text TEXT NOT NULL, credits_tidied TEXT NOT NULL,
                   days_text TEXT NOT NULL, closing TEXT NOT NULL);
)";

// Whether a (the account) or c (its class record, NULL when there is none) holds the exemption
// key: s.exempt_word is the key between spaces in capitals, empty when no list can name it.
constexpr std::string_view exempt =
    "(s.exempt_word <> '' AND (instr(' ' || upper(replace(a.keys, char(9), ' ')) || ' ', "
    "s.exempt_word) > 0 OR instr(' ' || upper(replace(ifnull(c.keys, ''), char(9), ' ')) "
    "|| ' ', s.exempt_word) > 0))";
// The credit rule and the day rule; a class without a record has no credit bit and days that
// run out.
constexpr std::string_view credit_low =
    "((ifnull(c.credit_bit, 0) = 0 OR s.warn_credit_bit_classes) AND s.credit_threshold > 0 "
    "AND a.credits <= s.credit_threshold AND a.credits > 0)";
constexpr std::string_view days_low =
    "(a.days <= s.day_threshold AND a.days <> 0 AND s.day_threshold <> 0 AND "
    "ifnull(c.class_days, 0) <> -1)";

// Each letter: the class's letter file (the first seven characters of the class and .LOW) after
// a line break, or entry 17; entry 19 when the credits are low; DAYn.LOW or entry 18 when the
// days are; entry 20. A day file read tidies what stands before it; the whole is cut at the
// letter's 6,005 bytes. Each ledger entry: the user as the walk found them.
constexpr std::string_view letters_and_entries = R"(
INSERT INTO letters(sender, addressee, topic, date, time, flags, body)
  SELECT 'Sysop', d.user_id, s.topic, s.date, s.time, s.flags, CAST(substr(CAST(
    CASE WHEN s.add_days_text AND d.days_low AND f.name IS NOT NULL
      THEN ifnull(char(10) || o.text, s.opening_tidied)
           || CASE WHEN d.credit_low AND s.add_credits_text THEN s.credits_tidied ELSE '' END
           || f.text
      ELSE ifnull(char(10) || o.text, s.opening)
           || CASE WHEN d.credit_low AND s.add_credits_text THEN s.credits_text ELSE '' END
           || CASE WHEN d.days_low AND s.add_days_text THEN s.days_text ELSE '' END
    END || s.closing AS BLOB), 1, 6005) AS TEXT)
  FROM due d JOIN night s
    LEFT JOIN letter_files o ON o.name = substr(d.class, 1, 7) || '.LOW'
    LEFT JOIN letter_files f ON f.name = 'DAY' || d.days || '.LOW'
  WHERE d.user_id <> '' ORDER BY d.rowid;
INSERT INTO ledger(user_id, class, days, credits)
  SELECT d.user_id, d.class, d.days, d.credits FROM due d JOIN night s
  WHERE NOT s.warn_every_night ORDER BY d.rowid;
)";

// Up to the log: forget the entries of the users not exempt whose class changed, or whose days
// or credits rose again above the threshold; gather the due users not exempt without an entry
// (every due user, when a letter goes every night) in the order of the walk; their letters and
// entries.
// The ledger is the outer loop of the forgetting (CROSS JOIN keeps SQLite to that order): left to
// choose without statistics, SQLite walks every account and looks each up in the ledger, which
// takes twice as long on a steady night.
std::string decisions() {
    std::string sql = R"(
BEGIN;
DELETE FROM ledger WHERE user_id IN (
  SELECT l.user_id FROM ledger l CROSS JOIN accounts a ON a.user_id = l.user_id
    LEFT JOIN classes c ON c.name = a.class JOIN night s
  WHERE NOT )";
    sql += exempt;
    sql += R"( AND (a.class <> l.class COLLATE NOCASE
    OR (a.days > l.days AND a.days > s.day_threshold AND s.day_threshold <> 0
        AND ifnull(c.class_days, 0) <> -1)
    OR (a.credits > l.credits AND a.credits > s.credit_threshold AND s.credit_threshold > 0
        AND (ifnull(c.credit_bit, 0) = 0 OR s.warn_credit_bit_classes))));
CREATE TEMP TABLE due AS
  SELECT a.user_id, a.class, a.days, a.credits, )";
    sql += credit_low;
    sql += " AS credit_low, ";
    sql += days_low;
    sql += R"( AS days_low
  FROM accounts a LEFT JOIN classes c ON c.name = a.class JOIN night s
  WHERE ()";
    sql += credit_low;
    sql += " OR ";
    sql += days_low;
    sql += ") AND NOT ";
    sql += exempt;
    sql += R"(
    AND (s.warn_every_night OR NOT EXISTS (SELECT 1 FROM ledger l WHERE l.user_id = a.user_id))
  ORDER BY a.user_id;
)";
    sql += letters_and_entries;
    return sql;
}

constexpr const char* log_lines =
    "SELECT s.log_prefix || substr(d.user_id, 1, 29) || '.' || char(10) FROM due d JOIN night s "
    "WHERE s.log_letters AND d.user_id <> '' ORDER BY d.rowid";

constexpr const char* after_the_log = "DROP TABLE due; COMMIT;";

// The two-digit or four-digit number at text[at]; throws naming what when it is not one.
int digits(const std::string& text, size_t at, size_t count, const std::string& what) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            throw std::runtime_error(what + " \"" + text + "\" is not of the form expected");
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The host's packed date (bits 15-9 year-1980, 8-5 month, 4-0 day) and time (hours, minutes,
// seconds / 2), as each letter's header carries them.
int64_t packed_date(const std::string& date) {
    return ((digits(date, 0, 4, "the date") - 1980) << 9) | (digits(date, 5, 2, "the date") << 5) |
           digits(date, 8, 2, "the date");
}
int64_t packed_time(const std::string& time) {
    return (digits(time, 0, 2, "the time") << 11) | (digits(time, 3, 2, "the time") << 5) |
           (digits(time, 6, 2, "the time") / 2);
}

// The key as the block looks for it in a key list, or empty when no list can name it.
std::string exempt_word(const std::string& key) {
    if (key.empty() || key.find_first_of(" \t") != std::string::npos)
        return "";
    std::string word = " " + key + " ";
    for (char& c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return word;
}

void bind_text(sqlite3_stmt* statement, int column, const std::string& text) {
    sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void load_night_row(const SqliteConnection& db, const fs::path& bbs, const std::string& date,
                    const std::string& time) {
    const NightSettings settings = read_night_settings(bbs);
    const Statement insert =
        db.prepare("INSERT INTO night VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   "cannot prepare the night's settings");
    sqlite3_stmt* row = insert.get();
    bind_text(row, 1, exempt_word(settings.exempt_key));
    bind_text(row, 2, settings.topic);
    sqlite3_bind_int64(row, 3, settings.credit_threshold);
    sqlite3_bind_int64(row, 4, settings.day_threshold);
    sqlite3_bind_int(row, 5, settings.log_letters ? 1 : 0);
    sqlite3_bind_int(row, 6, settings.warn_credit_bit_classes ? 1 : 0);
    sqlite3_bind_int(row, 7, settings.warn_every_night ? 1 : 0);
    sqlite3_bind_int(row, 8, settings.flag_letters ? 16 : 0);
    sqlite3_bind_int(row, 9, settings.add_days_text ? 1 : 0);
    sqlite3_bind_int(row, 10, settings.add_credits_text ? 1 : 0);
    sqlite3_bind_int64(row, 11, packed_date(date));
    sqlite3_bind_int64(row, 12, packed_time(time));
    bind_text(row, 13, date + " " + time + ": Warning message sent to ");
    bind_text(row, 14, settings.opening);
    bind_text(row, 15, tidied(settings.opening));
    bind_text(row, 16, settings.credits_text);
    bind_text(row, 17, tidied(settings.credits_text));
    bind_text(row, 18, settings.days_text);
    bind_text(row, 19, settings.closing);
    db.step(row, "cannot store the night's settings");
}

void load_letter_files(const SqliteConnection& db, const fs::path& bbs) {
    const Statement insert =
        db.prepare("INSERT INTO letter_files VALUES (?, ?)", "cannot prepare the letter files");
    for (const LetterFile& file : read_letter_files(bbs)) {
        bind_text(insert.get(), 1, file.name);
        bind_text(insert.get(), 2, file.text);
        db.step(insert.get(), "cannot store the letter file " + file.name);
        sqlite3_reset(insert.get());
    }
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void load_whole_night_copy(const fs::path& bbs, const fs::path& accounts_csv,
                           const fs::path& classes_csv, const std::string& date,
                           const std::string& time, const fs::path& database) {
    if (fs::exists(database))
        throw std::runtime_error(database.string() + ": exists already; the copy is made anew");
    for (const char* written : {"mail.dat", "zantok.dat"})
        if (fs::exists(bbs / written))
            throw std::runtime_error(bbs.string() + " holds " + written +
                                     ": the whole night's copy is made of a board before its "
                                     "first night");
    const SqliteConnection db(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    db.execute("BEGIN", "cannot begin the load");
    load_board_tables(db, accounts_csv, classes_csv);
    db.execute(night_tables, "cannot create the night's tables");
    load_night_row(db, bbs, date, time);
    load_letter_files(db, bbs);
    db.execute("COMMIT", "cannot commit the load");
}

WholeSqlNight run_whole_night_block(const fs::path& database, const fs::path& delivery_log) {
    WholeSqlNight night;
    int64_t letters_before = 0;
    {
        const SqliteConnection db(database, SQLITE_OPEN_READWRITE);
        letters_before = db.count_rows("letters");
    }
    const auto started = std::chrono::steady_clock::now();
    {
        const SqliteConnection db(database, SQLITE_OPEN_READWRITE);
        db.execute(decisions(), "the night's decisions and letters failed");
        const Statement lines = db.prepare(log_lines, "cannot prepare the delivery log's lines");
        const std::unique_ptr<std::FILE, CloseFile> log(std::fopen(delivery_log.c_str(), "a"));
        if (!log)
            throw std::runtime_error(delivery_log.string() +
                                     ": cannot open it to append: " + std::strerror(errno));
        while (db.step(lines.get(), "cannot read the delivery log's lines")) {
            const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(lines.get(), 0));
            if (std::fputs(line, log.get()) < 0)
                throw std::runtime_error(delivery_log.string() +
                                         ": cannot write to it: " + std::strerror(errno));
        }
        if (std::fflush(log.get()) != 0)
            throw std::runtime_error(delivery_log.string() +
                                     ": cannot write to it: " + std::strerror(errno));
        db.execute(after_the_log, "cannot commit the night");
    }
    night.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const SqliteConnection db(database, SQLITE_OPEN_READWRITE);
    night.letters_added = db.count_rows("letters") - letters_before;
    night.ledger_entries = db.count_rows("ledger");
    return night;
}

}  // namespace zantok::bench
