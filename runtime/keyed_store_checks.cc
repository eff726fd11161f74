// The keyed store's check mode: a fast path's answer against plain SQL's.
#include "runtime/keyed_store_checks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zantok::keyed {

namespace {

// Bytes as C-like text: printable ASCII as it is, everything else as \xNN, so that both answers
// can be read side by side.
std::string shown(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, as \x5c, so a backslash in the text can only begin an
        // escape; a newline shows as \x0a.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
        } else {
            // Room for the backslash, the x, two hex digits and the closing zero: a byte is at
            // most ff.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

std::string shown(const ReadAnswer& answer) {
    if (!answer.found)
        return "no record";
    return "the record \"" + shown(answer.key) + "\" of " + std::to_string(answer.size) +
           " bytes: " +
           shown(std::string_view(reinterpret_cast<const char*>(answer.data), answer.size));
}

// The path is left out, and keys compare byte for byte: "Abc" against "abc" is a difference.
bool same(const ReadAnswer& a, const ReadAnswer& b) {
    if (a.found != b.found)
        return false;
    // Two answers of no record are equal whatever their other fields hold. The size test keeps
    // memcmp from the null pointer SQLite gives for an empty blob.
    return !a.found || (a.key == b.key && a.size == b.size &&
                        (a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0));
}

}  // namespace

void check_read(sqlite3_stmt* plain, const ReadAnswer& fast, const std::string& file,
                std::string_view asked) {
    const int result = sqlite3_step(plain);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        sqlite3_reset(plain);
        return;
    }
    // Stays at no record when the step ends in SQLITE_DONE.
    ReadAnswer sql;
    if (result == SQLITE_ROW) {
        sql.found = true;
        // The text is asked for before its length, since a conversion to text can change the byte
        // count.
        const auto* key = sqlite3_column_text(plain, 0);
        sql.key = std::string_view(reinterpret_cast<const char*>(key),
                                   static_cast<size_t>(sqlite3_column_bytes(plain, 0)));
        sql.data = static_cast<const uint8_t*>(sqlite3_column_blob(plain, 1));
        sql.size = static_cast<size_t>(sqlite3_column_bytes(plain, 1));
    }
    if (!same(fast, sql)) {
        std::fprintf(stderr,
                     "keyed store check: %s answered a read of \"%s\" in %s otherwise than SQL\n"
                     "  %s: %s\n"
                     "  SQL: %s\n",
                     fast.path, shown(asked).c_str(), file.c_str(), fast.path, shown(fast).c_str(),
                     shown(sql).c_str());
        std::abort();
    }
    // Only now, as sql.key and sql.data point into memory that the statement's reset gives up.
    sqlite3_reset(plain);
}

void broken_rule(const std::string& what) {
    std::fprintf(stderr, "keyed store check: %s\n", what.c_str());
    std::abort();
}

}  // namespace zantok::keyed
