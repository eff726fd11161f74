// The new day of the stored accounts: the time each used today is forgotten when the night comes.
#pragma once

namespace zantok {
class KeyedStore;
}

namespace zantok::server {

// Sets time_today to 0 in every account of the account database that has used time today, all in
// one transaction: kept whole, or, when a write or the commit fails, not at all (the HostError is
// passed on). The accounts are walked by key, so that only the one at hand is held, however many
// the board has.
void forget_time_used_today(KeyedStore& store);

}  // namespace zantok::server
