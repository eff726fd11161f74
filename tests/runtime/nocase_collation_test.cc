// The host's NOCASE collation: the order SQLite's own gives, for every pair of texts, and the one
// the host's connection sorts and finds its keys by.
#include "runtime/nocase_collation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "runtime/host_error.h"
#include "tests/support/bbs_fixture.h"

namespace zantok {
namespace {

using namespace std::string_literals;

// SQLite's own NOCASE, as the library answers it through its public comparison.
int sqlite_nocase(const char* a, int a_length, const char* b, int b_length) {
    const int result = sqlite3_strnicmp(a, b, std::min(a_length, b_length));
    return result != 0 ? result : a_length - b_length;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

std::string shown(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "\"";
}

// A text alone at the end of a heap block of its own, offset bytes into it: a read past its
// length is a read past the block, which the address sanitizer reports, and the eight-byte
// loads meet every alignment.
class ExactText {
  public:
    ExactText(const std::string& text, size_t offset)
        : block_(new char[offset + text.size()]), length_(static_cast<int>(text.size())) {
        std::copy(text.begin(), text.end(), block_.get() + offset);
        text_ = block_.get() + offset;
    }
    const char* data() const { return text_; }
    int length() const { return length_; }

  private:
    std::unique_ptr<char[]> block_;
    const char* text_;
    int length_;
};

// Both orders of the pair, at each alignment: the sign is SQLite's.
void expect_sqlite_order(const std::string& a, const std::string& b, const std::string& why) {
    for (size_t offset = 0; offset < 8; ++offset) {
        const ExactText left(a, offset);
        const ExactText right(b, (offset * 3) % 8);
        EXPECT_EQ(sign(compare_nocase(left.data(), left.length(), right.data(), right.length())),
                  sign(sqlite_nocase(left.data(), left.length(), right.data(), right.length())))
            << why << ": " << shown(a) << " against " << shown(b) << " at offset " << offset;
        EXPECT_EQ(sign(compare_nocase(right.data(), right.length(), left.data(), left.length())),
                  sign(sqlite_nocase(right.data(), right.length(), left.data(), left.length())))
            << why << ": " << shown(b) << " against " << shown(a) << " at offset " << offset;
    }
}

struct Pair {
    std::string a;
    std::string b;
    std::string why;
};

// 25 letters, so that every position through the third word holds one.
const std::string letters = "abcdefghijklmnopqrstuvwxy";

std::string with_byte(std::string text, size_t at, char byte) {
    text[at] = byte;
    return text;
}

// Every way a byte at one position can decide, or fail to, at positions either side of the
// eight-byte steps.
std::vector<Pair> pairs_deciding_at_each_position() {
    std::vector<Pair> pairs;
    for (size_t at = 0; at < letters.size(); ++at) {
        const std::string where = " at " + std::to_string(at);
        const std::string upper = with_byte(letters, at, static_cast<char>(letters[at] - 32));
        pairs.push_back({letters, upper, "only the case differs" + where});
        pairs.push_back({letters, with_byte(letters, at, 'z'), "a letter differs" + where});
        pairs.push_back({upper, with_byte(letters, at, 'z'), "an upper letter differs" + where});
        // A NUL in a stops the comparison; in b alone it is a byte smaller than any other.
        const std::string nul = with_byte(letters, at, '\0');
        pairs.push_back({nul, letters, "a NUL in one" + where});
        pairs.push_back(
            {nul, with_byte(nul, letters.size() - 1, 'Z'), "a NUL, then a difference" + where});
        pairs.push_back({nul, nul.substr(0, at + 1), "a NUL, then only the length" + where});
        // Bytes from 0x80 are no letters, and larger than all of them.
        pairs.push_back({with_byte(letters, at, '\xc9'), with_byte(letters, at, '\xe9'),
                         "8-bit letters" + where});
        pairs.push_back({with_byte(letters, at, '\x80'), letters, "0x80 against a letter" + where});
        pairs.push_back({with_byte(letters, at, '\xff'), with_byte(letters, at, '\x7f'),
                         "0xff against 0x7f" + where});
        // The neighbours of the letters, which a fold by bit 0x20 alone would take for them.
        struct BytePair {
            char a;
            char b;
            const char* what;
        };
        for (const BytePair& pair : {BytePair{'@', '`', "@ and `"}, BytePair{'[', '{', "[ and {"},
                                     BytePair{'_', 'A', "_ between the cases"},
                                     BytePair{'@', 'A', "@ and A"}, BytePair{'[', 'Z', "[ and Z"},
                                     BytePair{'`', 'a', "` and a"}, BytePair{'{', 'z', "{ and z"}})
            pairs.push_back({with_byte(letters, at, pair.a), with_byte(letters, at, pair.b),
                             pair.what + where});
        // A case difference at the ends of the letters, then a difference later on: a fold
        // that missed A or Z would stop at the first and find the two alike.
        const std::string later = with_byte(letters, letters.size() - 1, 'a');
        pairs.push_back({with_byte(letters, at, 'Z'), with_byte(later, at, 'z'),
                         "Z and z, then a difference" + where});
        pairs.push_back({with_byte(letters, at, 'a'), with_byte(later, at, 'A'),
                         "a and A, then a difference" + where});
        // After a first difference in case the rest is compared another way: every rule again.
        const std::string first_upper = with_byte(letters, 0, 'A');
        if (at > 0) {
            pairs.push_back({with_byte(first_upper, at, 'a'), with_byte(later, at, 'A'),
                             "case at 0, a and A, then a difference" + where});
            pairs.push_back({with_byte(first_upper, at, 'z'), with_byte(later, at, 'Z'),
                             "case at 0, z and Z, then a difference" + where});
            pairs.push_back({with_byte(first_upper, at, '\xc1'), with_byte(later, at, '\xe1'),
                             "case at 0, then 8-bit letters" + where});
            pairs.push_back({with_byte(first_upper, at, '@'), with_byte(later, at, '`'),
                             "case at 0, then @ and `" + where});
            pairs.push_back({with_byte(first_upper, at, '\0'), with_byte(later, at, '\0'),
                             "case at 0, then a NUL in both" + where});
        }
        if (at + 1 < letters.size()) {
            pairs.push_back({with_byte(upper, at + 1, 'B'), with_byte(letters, at + 1, 'a'),
                             "case, then B and a at once" + where});
        }
        // Only the shorter length decides: one begins the other, case aside.
        pairs.push_back({letters.substr(0, at), upper.substr(0, at + 1), "a prefix" + where});
    }
    return pairs;
}

TEST(NocaseCollation, OrdersEveryEdgeAsSqlite) {
    const std::vector<Pair> edges = {
        {"", "", "both empty"},
        {"", "a", "one empty"},
        {"", "\0"s, "empty against a NUL"},
        {"\0"s, "\0"s, "a NUL against a NUL"},
        {"\0a"s, "\0b"s, "what follows a shared NUL is never compared"},
        {"USER0049\0x"s, "user0049\0y"s, "a shared NUL after a full word"},
        {"USER0049984", "user0049984", "a user id in both cases"},
        {"USER0049984", "USER0049985", "user ids"},
        {"USER0049984", "USER00499840", "a user id and a longer one"},
        {"abcdefgh", "ABCDEFGH", "a word, case aside"},
        {"abcdefgh", "ABCDEFGHI", "a word and one byte more"},
        {"abcdefghijklmnop", "ABCDEFGHIJKLMNOPQ", "two words and one byte more"},
        {"\x80\x80\x80\x80\x80\x80\x80\x80", "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", "all high bytes"},
        {"\xc3\x84", "\xc3\xa4", "a UTF-8 letter in both cases"},
    };
    for (const Pair& pair : edges) expect_sqlite_order(pair.a, pair.b, pair.why);
    for (const Pair& pair : pairs_deciding_at_each_position())
        expect_sqlite_order(pair.a, pair.b, pair.why);
}

// SQLite's own comparison sorts a null text before any other whatever the lengths; should SQLite
// hand the host's one, it sorts it the same.
TEST(NocaseCollation, OrdersNullTextsAsSqlite) {
    const char* text = "a";
    const struct {
        const char* a;
        int a_length;
        const char* b;
        int b_length;
    } cases[] = {
        {nullptr, 0, nullptr, 0}, {nullptr, 0, text, 0},    {text, 0, nullptr, 0},
        {nullptr, 0, nullptr, 1}, {nullptr, 1, nullptr, 0}, {nullptr, 0, text, 1},
        {text, 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(compare_nocase(c.a, c.a_length, c.b, c.b_length)),
                  sign(sqlite_nocase(c.a, c.a_length, c.b, c.b_length)))
            << (c.a ? "text" : "null") << "/" << c.a_length << " against "
            << (c.b ? "text" : "null") << "/" << c.b_length;
    }
}

// Texts of bytes mostly as keys have them: letters of either case, digits, now and then a
// letter's neighbour, a NUL or a byte from 0x80.
class KeyLikeBytes {
  public:
    explicit KeyLikeBytes(unsigned seed) : random_(seed) {}

    char byte() {
        const int kind = std::uniform_int_distribution<int>(0, 99)(random_);
        if (kind < 45)
            return pick("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        if (kind < 70)
            return pick("0123456789");
        if (kind < 80)
            return pick("@[\\]^_`{|}~ ");
        if (kind < 87)
            return '\0';
        return static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xff)(random_));
    }
    std::string text(int length) {
        std::string out;
        for (int i = 0; i < length; ++i) out += byte();
        return out;
    }
    // A text that shares a prefix of a (its letters in either case), then goes its own way.
    std::string kin(const std::string& a) {
        const size_t shared = std::uniform_int_distribution<size_t>(0, a.size())(random_);
        std::string out = a.substr(0, shared);
        for (char& c : out) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (letter && std::uniform_int_distribution<int>(0, 3)(random_) == 0)
                c ^= 0x20;
        }
        const int rest =
            std::uniform_int_distribution<int>(0, 40 - static_cast<int>(shared))(random_);
        return out + text(rest);
    }
    int length() { return std::uniform_int_distribution<int>(0, 40)(random_); }

  private:
    char pick(const std::string& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random_)];
    }
    std::mt19937 random_;
};

TEST(NocaseCollation, OrdersRandomKeyLikePairsAsSqlite) {
    KeyLikeBytes bytes(20260101);
    int disagreements = 0;
    for (int i = 0; i < 100000 && disagreements < 10; ++i) {
        const std::string a = bytes.text(bytes.length());
        const std::string b = i % 4 == 0 ? bytes.text(bytes.length()) : bytes.kin(a);
        const ExactText left(a, i % 8);
        const ExactText right(b, (i / 8) % 8);
        const int ours = compare_nocase(left.data(), left.length(), right.data(), right.length());
        const int sqlites = sqlite_nocase(left.data(), left.length(), right.data(), right.length());
        if (sign(ours) != sign(sqlites)) {
            ++disagreements;
            ADD_FAILURE() << shown(a) << " against " << shown(b) << ": " << ours << ", SQLite "
                          << sqlites;
        }
    }
}

// A connection of its own, closed with the object; with the host's NOCASE or SQLite's.
class Connection {
  public:
    enum class Nocase { hosts, sqlites };
    Connection(const std::string& file, Nocase nocase) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
            throw HostError(file + ": cannot be opened: " + sqlite3_errmsg(db_));
        if (nocase == Nocase::hosts)
            register_nocase_collation(db_, file);
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* get() const { return db_; }

    void exec(const std::string& sql) const {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw HostError(sql + ": " + why);
        }
    }
    // The result of one step of sql with text bound to its ?; the statement is done with.
    int step_with(const std::string& sql, const std::string& text) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw HostError(sql + ": " + sqlite3_errmsg(db_));
        sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        const int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        return result;
    }
    // The first column of each row of sql, whole (NULs included).
    std::vector<std::string> texts(const std::string& sql) const {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw HostError(sql + ": " + sqlite3_errmsg(db_));
        std::vector<std::string> rows;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            rows.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
        }
        sqlite3_finalize(statement);
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
};

// The keyed files' table and the mail store's index, as the host declares them.
const std::string nocase_schema =
    "CREATE TABLE records(key TEXT NOT NULL PRIMARY KEY COLLATE NOCASE, data BLOB NOT NULL) "
    "WITHOUT ROWID;"
    "CREATE TABLE letters(id INTEGER PRIMARY KEY, addressee TEXT NOT NULL);"
    "CREATE INDEX letters_by_addressee ON letters(addressee COLLATE NOCASE, id);";
const std::string insert_key = "INSERT INTO records(key, data) VALUES (?, x'00')";

TEST(NocaseCollation, KeysOfTheSameTextAsideFromCaseAreOneKey) {
    const std::vector<Pair> pairs = {
        {"abc", "ABC", "one key"},
        {"USER0049984", "user0049984", "one key"},
        {"abcdefghijklmnopq", "abcdefghijklmnopQ", "one key"},
        {"a\0x"s, "a\0y"s, "one key"},
        {"abc", "abd", "two keys"},
        {"USER0049984", "USER0049985", "two keys"},
        {"abc", "abcd", "two keys"},
        {"a\0x"s, "a\0xx"s, "two keys"},
        {"\xc9", "\xe9", "two keys"},
        {"@", "`", "two keys"},
        {"[", "{", "two keys"},
    };
    for (const Pair& pair : pairs) {
        Connection db(":memory:", Connection::Nocase::hosts);
        db.exec(nocase_schema);
        ASSERT_EQ(db.step_with(insert_key, pair.a), SQLITE_DONE) << shown(pair.a);
        const int second = db.step_with(insert_key, pair.b);
        EXPECT_EQ(second == SQLITE_DONE         ? "two keys"
                  : second == SQLITE_CONSTRAINT ? "one key"
                                                : "?",
                  pair.why)
            << shown(pair.a) << " and " << shown(pair.b);
    }
}

// Folded to lower case, '@' '[' '_' come before the letters and '{' and 0x80 after them.
TEST(NocaseCollation, SortsKeysWithLettersFoldedDownAndBytesUnsigned) {
    Connection db(":memory:", Connection::Nocase::hosts);
    db.exec(nocase_schema);
    const std::vector<std::string> sorted = {"@",  "[",  "_",    "A",    "b",
                                             "bZ", "{z", "\x80", "\xc9", "\xe9"};
    std::vector<std::string> shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const std::string& key : shuffled) ASSERT_EQ(db.step_with(insert_key, key), SQLITE_DONE);
    EXPECT_EQ(db.texts("SELECT key FROM records ORDER BY key"), sorted);
}

// Many keys of either case, some of them one key, and letters addressed to them.
void write_keys(const Connection& db) {
    db.exec(nocase_schema);
    db.exec("BEGIN");
    KeyLikeBytes bytes(4242);
    std::string last = "USER0000000";
    for (int i = 0; i < 3000; ++i) {
        const std::string key = i % 3 == 0 ? bytes.text(bytes.length()) : bytes.kin(last);
        db.step_with("INSERT OR IGNORE INTO records(key, data) VALUES (?, x'00')", key);
        db.step_with("INSERT INTO letters(addressee) VALUES (?)", key);
        last = key.empty() ? last : key;
    }
    db.exec("COMMIT");
}

// Each side finds its way through a file the other wrote: the checker seeks every letter in the
// index and walks the keys in the order of the connection's NOCASE.
TEST(NocaseCollation, FilesWrittenWithEitherNocaseAreInOrderForTheOther) {
    const struct {
        Connection::Nocase writer;
        Connection::Nocase checker;
        const char* name;
    } cases[] = {
        {Connection::Nocase::hosts, Connection::Nocase::sqlites, "written with the host's"},
        {Connection::Nocase::sqlites, Connection::Nocase::hosts, "written with SQLite's"},
    };
    for (const auto& c : cases) {
        testing::TempDir directory;
        const std::string file = (directory.path() / "keys.dat").string();
        std::vector<std::string> written;
        {
            Connection db(file, c.writer);
            write_keys(db);
            ASSERT_EQ(db.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << c.name;
            written = db.texts("SELECT key FROM records ORDER BY key");
        }
        Connection db(file, c.checker);
        EXPECT_EQ(db.texts("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << c.name;
        EXPECT_EQ(db.texts("SELECT key FROM records ORDER BY key"), written) << c.name;
    }
}

// SQLite will not replace a collation under a running statement (and refuses nothing else that
// a host could meet): only a registration that replaces its own NOCASE is refused.
TEST(NocaseCollation, ARefusedRegistrationSaysWhereAndWhy) {
    Connection db(":memory:", Connection::Nocase::sqlites);
    sqlite3_stmt* running = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT 1 UNION ALL SELECT 2", -1, &running, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(running), SQLITE_ROW);
    try {
        register_nocase_collation(db.get(), "zantok.dat");
        ADD_FAILURE() << "registered under a running statement";
    } catch (const HostError& error) {
        EXPECT_STREQ(error.what(),
                     "zantok.dat: the host's NOCASE collation cannot replace SQLite's own: unable "
                     "to delete/modify collation sequence due to active statements");
    }
    sqlite3_finalize(running);
    EXPECT_NO_THROW(register_nocase_collation(db.get(), "zantok.dat"));
}

}  // namespace
}  // namespace zantok
