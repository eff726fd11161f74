// The new day of the stored accounts: the time each used today is forgotten when the night comes,
// once for each date.
#pragma once

#include <string>

namespace zantok {
class KeyedStore;
class Runtime;
struct NightMoment;
}  // namespace zantok

namespace zantok::server {

// Sets time_today to 0 in every account of the account database that has used time today, all in
// one transaction: kept whole, or, when a write or the commit fails, not at all (the HostError is
// passed on). The accounts are walked by key, so that only the one at hand is held, however many
// the board has.
void forget_time_used_today(KeyedStore& store);

// The days begun are recorded beside the kept nights, in nights.dat, one row per date: a day
// begins once, however often the board starts, and a day whose beginning failed begins later.
inline constexpr const char* new_days_table = "new_days";

// Begins the day of moment's date unless it has begun already: forgets the time every account
// used (forget_time_used_today) and records the day as begun at moment's time, in one transaction
// on runtime's connection. True when the day began now; false, writing nothing, when it had begun
// before. A HostError says why it cannot, and then nothing of it is kept.
bool begin_new_day(Runtime& runtime, const NightMoment& moment);

}  // namespace zantok::server
