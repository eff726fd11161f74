// Failed logons counted per user-id and per calling address over a sliding window, and when the
// next password check for each may start.
#include "server/logon_limits.h"

#include <algorithm>
#include <utility>

#include "runtime/ascii_case.h"
#include "server/serve_limits.h"

namespace zantok::server {

// Decides whether a password check may start now, at a later time, or only after another check has
// ended. Each user-id and each address has a count of its recent failures and of its checks under
// way. A caller asks may_start(), calls started() as the check begins and finished() once when it
// ends; may_start() reserves nothing, so started() has to come before the next question. Looking a
// count up drops its outdated failures, so no timer is needed.
const char* logon_side_words(LogonSide side) {
    return side == LogonSide::user_id ? "user-id" : "address";
}

std::string hold_off_words(const LogonHoldOff& held) {
    const std::string who = held.side == LogonSide::user_id ? "\"" + held.who + "\"" : held.who;
    return std::string(logon_side_words(held.side)) + " " + who + " held off after " +
           std::to_string(held.failures) + " failed logons: the next check waits " +
           std::to_string(held.wait.count()) + " s, and twice as long after each failure more";
}

LogonLimits::Rules LogonLimits::serve_rules() {
    return {free_failed_logons, first_logon_hold, longest_logon_hold,
            std::chrono::duration_cast<std::chrono::seconds>(failed_logon_window)};
}

LogonLimits::LogonLimits(Clock clock, Rules rules) : clock_(std::move(clock)), rules_(rules) {}

std::string LogonLimits::key(LogonSide side, const std::string& who) {
    // User-ids are folded to one case, so "anna" and "ANNA" share a count; addresses are compared
    // as given.
    return side == LogonSide::user_id ? ascii_upper(who) : who;
}

std::optional<std::chrono::seconds> LogonLimits::hold_after(int failures) const {
    if (failures < rules_.free_failures)
        return std::nullopt;
    // With 3 free failures, a first hold of 5 s and a longest of 60 s, failures 3, 4, 5 and 6 give
    // 5, 10, 20 and 40 s; the 7th doubles to 80 and is cut to 60. Stopping at the longest hold
    // also keeps the doubling from overflowing.
    std::chrono::seconds hold = rules_.first_hold;
    for (int doubled = rules_.free_failures; doubled < failures && hold < rules_.longest_hold;
         ++doubled)
        hold *= 2;
    return std::min(hold, rules_.longest_hold);
}

void LogonLimits::forget_old(Counts& counts, Counts::iterator at, TimePoint now) {
    Count& count = at->second;
    // Failures are appended in time order, so the oldest is in front and the loop can stop at the
    // first one still inside the window.
    while (!count.failures.empty() && now - count.failures.front() >= rules_.window)
        count.failures.pop_front();
    // Ending the spell lets may_start() report a hold-off again if the failures climb back up.
    if (static_cast<int>(count.failures.size()) < rules_.free_failures)
        count.in_spell = false;
    // A count with a check under way stays even without failures, because finished() has to find
    // it. Erasing makes the caller's iterator invalid.
    if (count.failures.empty() && count.under_way == 0)
        counts.erase(at);
}

LogonLimits::Count* LogonLimits::find(LogonSide side, const std::string& who) {
    Counts& all = counts(side);
    auto at = all.find(key(side, who));
    if (at == all.end())
        return nullptr;
    // The key is copied because forget_old() may erase the entry that at points to; the second
    // lookup tells whether it is still there.
    const std::string found = at->first;
    forget_old(all, at, clock_());
    at = all.find(found);
    return at == all.end() ? nullptr : &at->second;
}

LogonLimits::Count& LogonLimits::count(LogonSide side, const std::string& who) {
    if (Count* found = find(side, who))
        return *found;
    return counts(side)[key(side, who)];
}

bool LogonLimits::side_allows(Count& count, TimePoint now,
                              std::optional<TimePoint>& not_before) const {
    const int failures = static_cast<int>(count.failures.size());
    // Checks under way count as if they will fail, so that parallel ones cannot exceed the free
    // failures: with 3 free, 2 failures and 1 under way, a further check waits.
    if (failures + count.under_way < rules_.free_failures)
        return true;
    // When that check ends is unknown, so not_before stays unset. Once a hold has passed, this
    // also lets through one check at a time.
    if (count.under_way > 0)
        return false;
    // No check under way, so failures alone reach the free ones: there is a hold.
    const TimePoint until = count.failures.back() + *hold_after(failures);
    if (now >= until)
        return true;
    not_before = std::max(not_before.value_or(until), until);
    return false;
}

LogonLimits::Start LogonLimits::may_start(const std::string& user_id, const std::string& address) {
    const TimePoint now = clock_();
    Start start{true, std::nullopt, {}};
    bool waits_for_one_under_way = false;
    const auto consider = [&](LogonSide side, const std::string& who) {
        Count* found = find(side, who);
        if (found == nullptr)
            return;
        std::optional<TimePoint> until;
        if (side_allows(*found, now, until))
            return;
        start.now = false;
        if (until)
            start.not_before = std::max(start.not_before.value_or(*until), *until);
        else
            waits_for_one_under_way = true;
        const int failures = static_cast<int>(found->failures.size());
        // Reported once per spell, at the first refusal with enough failures; later refusals in
        // the same spell add nothing to held_off.
        if (failures >= rules_.free_failures && !found->in_spell) {
            found->in_spell = true;
            start.held_off.push_back({side, who, failures, *hold_after(failures)});
        }
    };
    // An address this user-id has logged on from skips the user-id's count, so failures made
    // elsewhere do not hold its owner up. The address's own count still applies.
    if (!known_address(user_id, address))
        consider(LogonSide::user_id, user_id);
    if (!address.empty())
        consider(LogonSide::address, address);
    // A time from one side would mislead while the other waits for a check to end: now false
    // without a not_before means ask again after a check has finished.
    if (waits_for_one_under_way)
        start.not_before.reset();
    return start;
}

void LogonLimits::started(const std::string& user_id, const std::string& address) {
    ++count(LogonSide::user_id, user_id).under_way;
    if (!address.empty())
        ++count(LogonSide::address, address).under_way;
}

void LogonLimits::finished(const std::string& user_id, const std::string& address,
                           Outcome outcome) {
    const TimePoint now = clock_();
    const auto end = [&](LogonSide side, const std::string& who) {
        Counts& all = counts(side);
        auto at = all.find(key(side, who));
        if (at == all.end())
            return;
        Count& count = at->second;
        count.under_way = std::max(0, count.under_way - 1);
        // A success does not wipe earlier failures; they go only as the window passes.
        if (outcome == Outcome::failed)
            count.failures.push_back(now);
        forget_old(all, at, now);
    };
    end(LogonSide::user_id, user_id);
    if (!address.empty())
        end(LogonSide::address, address);
    if (outcome == Outcome::succeeded && !address.empty() && !known_address(user_id, address)) {
        std::deque<std::string>& known = known_addresses_[key(LogonSide::user_id, user_id)];
        // Oldest first: beyond the limit the address added earliest is dropped, and logging on
        // again from a kept address does not move it.
        known.push_back(address);
        if (known.size() > known_addresses_kept)
            known.pop_front();
    }
    // User-ids and addresses seen once are not looked at again: now and then every count is
    // swept, so that guesses sprayed over many user-ids do not pile up.
    if (++finished_since_sweep_ >= sweep_every) {
        finished_since_sweep_ = 0;
        // at++ steps on before the call, since forget_old() may erase the entry it is handed.
        for (Counts* all : {&user_ids_, &addresses_})
            for (auto at = all->begin(); at != all->end();) forget_old(*all, at++, now);
    }
}

bool LogonLimits::known_address(const std::string& user_id, const std::string& address) const {
    if (address.empty())
        return false;
    const auto known = known_addresses_.find(key(LogonSide::user_id, user_id));
    return known != known_addresses_.end() &&
           std::find(known->second.begin(), known->second.end(), address) != known->second.end();
}

// Counts only failures still inside the window, as find() drops the others first.
int LogonLimits::failures(LogonSide side, const std::string& who) {
    const Count* found = find(side, who);
    return found ? static_cast<int>(found->failures.size()) : 0;
}

}  // namespace zantok::server
