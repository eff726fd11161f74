// The keyed store's check mode: every answer a fast path gives is asked of plain SQL as well, and
// a difference stops the process with both answers.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zantok::keyed {

// On in the builds made with ZANTOK_STORE_CHECKS (the Debug builds the tests run), off otherwise.
#ifdef ZANTOK_STORE_CHECKS
inline constexpr bool store_checks = true;
#else
inline constexpr bool store_checks = false;
#endif

// What a read answered: the record's key as stored and its bytes, or no record; and which of
// the store's ways answered it.
struct ReadAnswer {
    bool found = false;
    std::string_view key;
    const uint8_t* data = nullptr;
    size_t size = 0;
    const char* path = "SQL";
};

// Steps plain (a plain SQL query of the record a read asks for, bound to its key already) and
// aborts with both answers when fast differs from SQL's. plain is reset either way. A query that
// fails (a damaged page, a failure of the disk) checks nothing: the fast path's answer stands, as
// it would without the check.
void check_read(sqlite3_stmt* plain, const ReadAnswer& fast, const std::string& file,
                std::string_view asked);

// Stops the process with what broke the store's rule, for the invariants the check mode guards
// that are not an answer (a write while a read stands on a row, a BEGIN not the store's).
[[noreturn]] void broken_rule(const std::string& what);

}  // namespace zantok::keyed
