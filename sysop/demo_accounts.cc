// Generated demo accounts: a large, repeatable BBS for the demo and the benchmarks.
#include "sysop/demo_accounts.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "runtime/host_error.h"
#include "runtime/key_list.h"
#include "runtime/keyed_store.h"
#include "runtime/records.h"
#include "runtime/runtime.h"

namespace zantok {

namespace {

// splitmix64: a fixed sequence for a seed on every platform, unlike the standard distributions.
class DemoRandom {
  public:
    // The seed is the whole starting state, and each draw advances it once. Adding, dropping or
    // reordering a draw therefore changes every value drawn after it.
    explicit DemoRandom(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; the bias of the remainder is far below what a demo can show.
    uint64_t below(uint64_t n) { return next() % n; }
    // Both ends are included, and hi must not be below lo. between(1, 7) takes below(7), 0 to 6,
    // and adds 1.
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
    }
    bool one_in(uint64_t n) { return below(n) == 0; }

  private:
    uint64_t state_;
};

// A class as the generator places accounts in it: its own facts, and what the night judges its
// accounts by under the demo's thresholds, derived from them.
struct ClassProfile {
    std::string name;
    bool credit_bit;
    bool unlimited;  // class_days is -1
    bool exempting;  // the class grants the exemption key
    uint64_t weight;

    // The demo warns credit-bit classes only by days.
    bool judged_by_credits(const DemoThresholds& thresholds) const {
        // A threshold of 0 turns the rule off, which also keeps the later draw from 1 to the
        // threshold from having an empty range.
        return !credit_bit && thresholds.credits > 0;
    }
    bool judged_by_days(const DemoThresholds& thresholds) const {
        return !unlimited && thresholds.days > 0;
    }
};

void add_key(std::string& keys, std::string_view key) {
    if (!keys.empty())
        keys += ' ';
    keys.append(key);
}

// Picks a class with a chance in proportion to its weight. total_weight must be the sum of the
// weights in classes, and the list must not be empty. With weights 6, 2 and 1, a point of 7 passes
// the first class, becomes 1, and falls in the second.
const ClassProfile& pick(DemoRandom& random, const std::vector<const ClassProfile*>& classes,
                         uint64_t total_weight) {
    uint64_t point = random.below(total_weight);
    for (const ClassProfile* profile : classes) {
        if (point < profile->weight)
            return *profile;
        point -= profile->weight;
    }
    return *classes.back();
}

constexpr std::array<const char*, 24> first_names = {
    "Ada",   "Basil", "Cora",  "Dmitri", "Edna",  "Felix", "Greta",  "Hamish",
    "Iris",  "Jonas", "Kira",  "Lionel", "Mabel", "Nils",  "Olga",   "Percy",
    "Quinn", "Rosa",  "Silas", "Tamsin", "Ulric", "Vera",  "Wendel", "Yusuf"};
constexpr std::array<const char*, 24> surnames = {
    "Abernethy", "Brannock",   "Castellan", "Dunmore",     "Ellery",    "Fairweather",
    "Gallow",    "Hartigan",   "Ingleby",   "Jessop",      "Kettering", "Lindqvist",
    "Marchbank", "Norcott",    "Ottaway",   "Pendleton",   "Quarrie",   "Rowntree",
    "Stanhope",  "Trevithick", "Underhill", "Vantongeren", "Whitlock",  "Yardley"};
constexpr std::array<const char*, 4> everyday_keys = {"CHAT", "FILES", "GAMES", "UPLOAD"};

}  // namespace

// Reads the classes into weighted profiles, then draws each account in turn: name and keys,
// whether it is to be due, a class, and days and credits that make it so or keep it clear. The mix
// is tallied from the same choices, so it tells what was stored without reading it back. The
// account count and the presence of a class are checked before the transaction opens, so a refused
// call writes nothing. A count of 0 still needs a class.
GeneratedMix generate_accounts(Runtime& runtime, int64_t count, uint64_t seed,
                               const DemoThresholds& thresholds) {
    if (count < 0 || count > max_generated_accounts)
        throw HostError("cannot generate " + std::to_string(count) + " accounts: from 0 to " +
                        std::to_string(max_generated_accounts) + " in one go");
    KeyedStore& store = runtime.store();
    std::vector<ClassProfile> profiles;
    store.for_each(store.class_database(), [&](const uint8_t* record) {
        ClassFields fields = decode_class(record);
        ClassProfile profile{fields.name, fields.credit_bit, fields.class_days == -1,
                             key_list_names(fields.keys, thresholds.exempt_key), 0};
        // Most users sit in ordinary classes; few in the special ones.
        profile.weight =
            profile.exempting                                                             ? 1
            : profile.judged_by_credits(thresholds) && profile.judged_by_days(thresholds) ? 6
                                                                                          : 2;
        profiles.push_back(std::move(profile));
    });
    if (profiles.empty())
        throw HostError("cannot generate accounts: the class database " +
                        std::string(KeyedStore::class_file_name) +
                        " holds no class; import classes first");
    // These lists point into profiles, which must not grow or be reordered from here on.
    std::vector<const ClassProfile*> every_class;
    std::vector<const ClassProfile*> dueable;
    uint64_t every_weight = 0;
    uint64_t dueable_weight = 0;
    for (const ClassProfile& profile : profiles) {
        every_class.push_back(&profile);
        every_weight += profile.weight;
        // Only a class that grants no exemption and is judged by at least one rule can hold a due
        // account.
        if (!profile.exempting &&
            (profile.judged_by_credits(thresholds) || profile.judged_by_days(thresholds))) {
            dueable.push_back(&profile);
            dueable_weight += profile.weight;
        }
    }

    DemoRandom random(seed);
    GeneratedMix mix;
    // The lowest values above the warning ranges. With a threshold of 7 days, due accounts get 1
    // to 7 and clear ones start at 8.
    const int64_t clear_days = thresholds.days + 1;
    // Widened before adding, so that the largest threshold cannot overflow.
    const int64_t clear_credits = int64_t{thresholds.credits} + 1;
    KeyedStore::Transaction batch = store.transaction();
    DatabaseHandle accounts = store.account_database();
    for (int64_t number = 1; number <= count; ++number) {
        char user_id[32];
        // Padded to seven digits, so number 42 becomes USER0000042 and key order follows number
        // order up to that width.
        std::snprintf(user_id, sizeof user_id, "USER%07lld", static_cast<long long>(number));
        AccountFields account;
        account.user_id = user_id;
        account.real_name = std::string(first_names[random.below(first_names.size())]) + " " +
                            surnames[random.below(surnames.size())];
        account.time_today = static_cast<int32_t>(random.between(0, 5400));
        for (const char* key : everyday_keys)
            if (random.one_in(6))
                add_key(account.keys, key);

        // The draw comes first, so it is made even when no class can hold a due account and the
        // sequence stays in step. The emptiness test then keeps pick from being given an empty
        // list and a total weight of 0.
        bool due = random.one_in(8) && !dueable.empty();
        const ClassProfile& profile =
            due ? pick(random, dueable, dueable_weight) : pick(random, every_class, every_weight);
        account.class_name = profile.name;
        int64_t days = 0;
        int64_t credits = 0;
        if (due) {
            // In a class judged by one rule, that rule alone must make the account due, so its
            // value is low and the other is drawn clear.
            bool low_days = profile.judged_by_days(thresholds);
            bool low_credits = profile.judged_by_credits(thresholds);
            if (low_days && low_credits) {
                uint64_t which = random.below(10);  // 4 days, 4 credits, 2 both
                // Draws 0 to 3 give low days only, 4 to 7 low credits only, and 8 and 9 both. A
                // draw of 5, for instance, sets low_days to false and low_credits to true.
                low_days = which < 4 || which >= 8;
                low_credits = which >= 4;
            }
            // Low values start at 1, since 0 days is used below for accounts that are not to be
            // due.
            days = low_days ? random.between(1, thresholds.days)
                            : random.between(clear_days, clear_days + 365);
            credits = low_credits ? random.between(1, thresholds.credits)
                                  : random.between(clear_credits, clear_credits + 50000);
            ++mix.due;
        } else {
            // Drawn whatever the class, so an account in an exempting class can carry the key
            // itself too and is counted under both. Due accounts never reach this, as the key
            // would exempt them.
            bool exempt_own_key = random.one_in(40);
            if (exempt_own_key) {
                add_key(account.keys, thresholds.exempt_key);
                ++mix.exempt_own_key;
            }
            bool judged = !exempt_own_key && !profile.exempting;
            // Clear of every rule that judges the account; anything where none does.
            if (judged && profile.judged_by_days(thresholds))
                days = random.one_in(20) ? 0 : random.between(clear_days, clear_days + 365);
            else
                days = random.between(0, 365);
            // One in 25 gets 0 to -500 credits, below the warned range; the rest lie above it.
            if (judged && profile.judged_by_credits(thresholds))
                credits = random.one_in(25) ? -random.between(0, 500)
                                            : random.between(clear_credits, clear_credits + 50000);
            else
                credits = random.between(-200, 50000);
        }
        account.days_left = static_cast<uint16_t>(days);
        account.credits = static_cast<int32_t>(credits);

        // These tallies overlap: one account can add to several of them, and due accounts are
        // included.
        mix.in_exempting_class += profile.exempting ? 1 : 0;
        mix.in_credit_bit_class += profile.credit_bit ? 1 : 0;
        mix.in_unlimited_class += profile.unlimited ? 1 : 0;
        // Counts only values below 0, so a draw that came out as exactly 0 is left out.
        mix.negative_credits += account.credits < 0 ? 1 : 0;
        // With a count of 0 the loop never runs, and both ids keep their initial values.
        if (number == 1)
            mix.first_user_id = account.user_id;
        mix.last_user_id = account.user_id;
        store.put(accounts, encode_account(account));
    }
    // Every account goes into this one batch, and the mix is returned only once the commit has
    // gone through.
    batch.commit();
    mix.accounts = count;
    return mix;
}

}  // namespace zantok
