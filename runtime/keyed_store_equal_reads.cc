// The keyed store's equal reads by SQL: the statement running ahead through a file, the gap its
// own insert leaves known, and the seek of SQL's own.
#include <string>
#include <string_view>
#include <utility>

#include "runtime/keyed_store.h"
#include "runtime/keyed_store_file.h"
#include "runtime/nocase_order.h"

namespace zantok {

namespace {
// How far the statement running ahead steps before a seek is the shorter way to the key: far
// while the reads keep landing where it stands, one step after a seek (reads in no order, or far
// apart, then cost a step more than a seek alone).
constexpr int most_steps_ahead = 16;
constexpr int steps_after_a_seek = 1;
}  // namespace

bool KeyedStore::in_known_gap(const File& file, std::string_view asked) const {
    const keyed::KnownGap& gap = file.gap;
    return gap.left_at.still_valid_at(stamp_now(file)) && compare_folded(asked, gap.after) > 0 &&
           (gap.to_end || compare_folded(asked, gap.before) < 0);
}

bool KeyedStore::gap_follows_insert(File& file, std::string_view inserted) {
    keyed::ReadAhead& ahead = file.ahead;
    // from_key stands on the first key not less than the one asked last: none lies between.
    if (ahead.open && ahead.started_at.still_valid_at(stamp_now(file)) &&
        compare_folded(inserted, ahead.last_asked_folded) >= 0 &&
        (ahead.at_end || compare_folded(inserted, ahead.folded) < 0)) {
        file.gap.to_end = ahead.at_end;
        file.gap.before = ahead.folded;
        return true;
    }
    // The gap's far end stays where it was.
    return file.gap.known && in_known_gap(file, inserted);
}

bool KeyedStore::take_ahead_row(File& file, int result) {
    keyed::ReadAhead& ahead = file.ahead;
    if (result == SQLITE_DONE) {
        ahead.at_end = true;
        return true;
    }
    if (result != SQLITE_ROW)
        return false;
    ahead.at_end = false;
    keyed::assign_column_text(ahead.key, ahead.from_key.get(), 0);
    fold_nocase(ahead.key, ahead.folded);
    return true;
}

sqlite3_stmt* KeyedStore::equal_read(File& file, std::string_view key, const char* operation) {
    keyed::ReadAhead& ahead = file.ahead;
    file.seek.stop();
    fold_nocase(key, ahead.asked_folded);
    const std::string_view asked = ahead.asked_folded;
    if (file.gap.known) {
        if (in_known_gap(file, asked)) {
            std::swap(ahead.last_asked_folded, ahead.asked_folded);
            return nullptr;
        }
        file.gap.known = false;
    }
    if (ahead.open && (!ahead.started_at.still_valid_at(stamp_now(file)) ||
                       compare_folded(asked, ahead.last_asked_folded) < 0))
        file.stop_equal_reads();
    sqlite3_stmt* stmt = ahead.from_key.get();
    const int most_steps = ahead.landed ? most_steps_ahead : steps_after_a_seek;
    // How the row the statement stands on sorts against the key asked, once for each row.
    auto order_ahead = [&] { return ahead.at_end ? 1 : compare_folded(ahead.folded, asked); };
    int order = ahead.open ? order_ahead() : 1;
    for (int steps = 0; ahead.open && order < 0; ++steps) {
        if (steps == most_steps) {
            file.stop_equal_reads();
            break;
        }
        const int result = sqlite3_step(stmt);
        if (!take_ahead_row(file, result)) {
            // A record on the way there may be damaged where a seek to key would not look: find
            // answers as SQL does, unless the failure took the transaction with it.
            const std::string why = transaction_failure(result, file.name);
            file.stop_equal_reads();
            if (!transaction_open())
                throw HostError(std::string(operation) + ": the record cannot be read: " + why);
            return find_read(file, key, operation);
        }
        order = order_ahead();
    }
    ahead.landed = ahead.open;
    if (!ahead.open) {
        ahead.from.assign(key);
        keyed::bind_key(stmt, 1, ahead.from);
        ahead.open = true;
        ahead.started_at = stamp_now(file);
        const int result = sqlite3_step(stmt);
        if (!take_ahead_row(file, result)) {
            const std::string why = transaction_failure(result, file.name);
            file.stop_equal_reads();
            throw HostError(std::string(operation) + ": the record cannot be read: " + why);
        }
        order = order_ahead();
    }
    // from_key stands on the first key not less than the one asked.
    assert(order >= 0);
    const bool found = order == 0;
    // The key asked becomes the one asked last; the other buffer is folded into next time.
    std::swap(ahead.last_asked_folded, ahead.asked_folded);
    return found ? stmt : nullptr;
}

sqlite3_stmt* KeyedStore::find_read(File& file, std::string_view key, const char* operation) {
    sqlite3_stmt* stmt = file.seek.find.get();
    file.seek.key.assign(key);
    keyed::bind_key(stmt, 1, file.seek.key);
    const int result = sqlite3_step(stmt);
    if (result == SQLITE_ROW) {
        file.seek.open = true;
        return stmt;
    }
    const std::string why = result != SQLITE_DONE ? transaction_failure(result, file.name) : "";
    sqlite3_reset(stmt);
    if (result != SQLITE_DONE)
        throw HostError(std::string(operation) + ": the record cannot be read: " + why);
    return nullptr;
}

}  // namespace zantok
