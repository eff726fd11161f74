// What callers used, taken off their stored accounts in accounts.dat; kept to try again when the
// file cannot be written.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/call_accounting.h"

namespace zantok {
class Runtime;
}

namespace zantok::server {

// The host writes back what a caller used, not the live values themselves: the credits charged
// are taken off the stored credits and the seconds on-line added to the stored time_today, so
// that credits the sysop gave meanwhile (an import while the caller was on-line) are kept.
class UsageWriteBack {
  public:
    explicit UsageWriteBack(Runtime& runtime);

    // Adds what user_id used to what waits to be stored, then stores everything waiting in one
    // transaction of accounts.dat. Nothing when it was stored; otherwise why not, and it all
    // waits for the next store() or retry(). An account no longer there takes nothing.
    std::optional<std::string> store(const std::string& user_id, const Usage& used);
    // Adds what user_id used to what waits, and stores nothing yet (the new day is under way).
    void hold(const std::string& user_id, const Usage& used);
    // Stores what waits, if anything.
    std::optional<std::string> retry();
    // The night: the seconds waiting belong to a day that is over, the credits still count.
    void forget_seconds();
    // What waits to be stored, by user-id as the account spells it.
    const std::map<std::string, Usage>& waiting() const { return waiting_; }

  private:
    Runtime& runtime_;
    std::map<std::string, Usage> waiting_;
};

}  // namespace zantok::server
