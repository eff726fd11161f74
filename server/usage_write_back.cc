// What callers used, taken off their stored accounts in accounts.dat; kept to try again when the
// file cannot be written.
#include "server/usage_write_back.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "host/record_layout.h"
#include "runtime/keyed_store.h"
#include "runtime/runtime.h"

namespace zantok::server {

namespace {

// The sum is made in 64 bits and brought back into range here: credits of -2147483640 less 100 are
// stored as -2147483648 instead of wrapping round.
int32_t clamped(int64_t value, int64_t lo) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, lo, std::numeric_limits<int32_t>::max()));
}

}  // namespace

UsageWriteBack::UsageWriteBack(Runtime& runtime) : runtime_(runtime) {}

std::optional<std::string> UsageWriteBack::store(const std::string& user_id, const Usage& used) {
    hold(user_id, used);
    return retry();
}

void UsageWriteBack::hold(const std::string& user_id, const Usage& used) {
    Usage& waiting = waiting_[user_id];
    waiting.credits += used.credits;
    waiting.seconds += used.seconds;
}

std::optional<std::string> UsageWriteBack::retry() {
    if (waiting_.empty())
        return std::nullopt;
    KeyedStore& store = runtime_.store();
    try {
        KeyedStore::Transaction batch(store);
        for (const auto& [user_id, used] : waiting_) {
            std::optional<RecordBytes> account = store.find(store.account_database(), user_id);
            if (!account || account->size() != account_layout::size)
                continue;
            uint8_t* record = account->data();
            // What a call used never takes the stored credits below 0, even when the sysop gave
            // fewer meanwhile; credits the sysop set below 0 stay.
            const int32_t stored = read_i32(record, account_layout::credits.offset);
            write_i32(record, account_layout::credits.offset,
                      clamped(int64_t{stored} - used.credits, std::min<int32_t>(stored, 0)));
            write_i32(
                record, account_layout::time_today.offset,
                clamped(int64_t{read_i32(record, account_layout::time_today.offset)} + used.seconds,
                        0));
            store.put(store.account_database(), *account);
        }
        batch.commit();
    } catch (const std::exception& error) {
        return error.what();
    }
    waiting_.clear();
    return std::nullopt;
}

void UsageWriteBack::forget_seconds() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        it->second.seconds = 0;
        // An entry with no credits has nothing left to store, so it goes; erase hands back the
        // next one.
        it = it->second.credits == 0 ? waiting_.erase(it) : std::next(it);
    }
}

}  // namespace zantok::server
