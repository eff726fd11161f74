// Generated demo accounts: a large, repeatable BBS for the demo and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace zantok {

class Runtime;

// The values of the demo prompt file that generated accounts are laid out against.
struct DemoThresholds {
    uint16_t days = 7;
    int32_t credits = 100;
    std::string exempt_key = "NOWARN";
};

// What generate_accounts laid out, counted by what the night will make of each account.
struct GeneratedMix {
    int64_t accounts = 0;
    std::string first_user_id;
    std::string last_user_id;
    int64_t due = 0;                 // low days or credits, in a class judged by that rule
    int64_t exempt_own_key = 0;      // holding the exemption key themselves
    int64_t in_exempting_class = 0;  // in a class that grants the exemption key
    int64_t in_credit_bit_class = 0;
    int64_t in_unlimited_class = 0;  // class_days -1
    int64_t negative_credits = 0;
};

// The largest count generate_accounts lays out in one go.
inline constexpr int64_t max_generated_accounts = 10'000'000;

// Stores count accounts USER0000001, USER0000002, ... in one batch, spread over the stored
// classes: about one in eight due tonight under the thresholds, a few holding the exemption key,
// and the rest clear of both rules. The same seed and count give the same accounts, byte for
// byte, on every platform. An existing account of the same user-id is replaced. No stored class,
// or a count outside 0..max_generated_accounts, is a HostError.
GeneratedMix generate_accounts(Runtime& runtime, int64_t count, uint64_t seed,
                               const DemoThresholds& thresholds = {});

}  // namespace zantok
