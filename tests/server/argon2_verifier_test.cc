// Passwords checked against libsodium's stored hashes in a kept work area: the right one matches
// and a wrong one does not, for several memory and pass counts; the area is mapped once and
// grown only for a larger hash; a stored string that is no such hash is refused.
#include "server/argon2_verifier.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "runtime/host_error.h"

namespace zantok::server {
namespace {

std::string sodium_hash(const std::string& password, unsigned long long passes, size_t bytes) {
    EXPECT_GE(sodium_init(), 0);
    char out[crypto_pwhash_STRBYTES];
    EXPECT_EQ(crypto_pwhash_str(out, password.data(), password.size(), passes, bytes), 0);
    return out;
}

TEST(Argon2Verifier, MatchesWhatLibsodiumMadeAndNothingElse) {
    struct Limits {
        unsigned long long passes;
        size_t bytes;
    };
    const Limits limits[] = {{1, 8 << 10}, {2, 1 << 20}, {3, 4 << 20}, {2, 64 << 20}};
    Argon2Verifier verifier;
    for (const Limits& l : limits) {
        const std::string hash = sodium_hash("a secret \xc3\xa9", l.passes, l.bytes);
        SCOPED_TRACE(hash);
        EXPECT_TRUE(verifier.matches(hash, "a secret \xc3\xa9"));
        EXPECT_FALSE(verifier.matches(hash, "a secret \xc3\xa8"));
        EXPECT_FALSE(verifier.matches(hash, "a secret "));
        EXPECT_FALSE(verifier.matches(hash, ""));
        EXPECT_GE(verifier.area_bytes(), l.bytes);
    }
}

// The area of the first check serves the next ones; only a hash that asks for more grows it.
TEST(Argon2Verifier, KeepsItsWorkAreaForTheNextCheck) {
    Argon2Verifier verifier;
    const std::string small = sodium_hash("pw", 2, 4 << 20);
    const std::string smaller = sodium_hash("pw", 2, 1 << 20);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(verifier.matches(small, "pw"));
    EXPECT_TRUE(verifier.matches(smaller, "pw"));
    EXPECT_EQ(verifier.areas_mapped(), 1);
    EXPECT_EQ(verifier.area_bytes(), size_t{4} << 20);
    const std::string larger = sodium_hash("pw", 1, 8 << 20);
    EXPECT_TRUE(verifier.matches(larger, "pw"));
    EXPECT_TRUE(verifier.matches(small, "pw"));
    EXPECT_EQ(verifier.areas_mapped(), 2);
    EXPECT_EQ(verifier.area_bytes(), size_t{8} << 20);
}

TEST(Argon2Verifier, RefusesWhatIsNotAnArgon2idHash) {
    const std::string good = sodium_hash("pw", 1, 8 << 10);
    const size_t salt_at = good.rfind('$', good.rfind('$') - 1);
    const std::string refused[] = {
        "",
        "plain text",
        "$argon2i$" + good.substr(10),                                           // another kind
        "$argon2id$v=16$" + good.substr(15),                                     // another version
        "$argon2id$v=19$m=8,t=1$" + good.substr(salt_at + 1),                    // no lanes
        "$argon2id$v=19$m=x,t=1,p=1" + good.substr(salt_at),                     // not a number
        "$argon2id$v=19$m=2097152,t=1,p=1" + good.substr(salt_at),               // 2 GiB
        "$argon2id$v=19$m=8,t=1,p=0" + good.substr(salt_at),                     // no lanes at all
        good.substr(0, salt_at + 1) + "!!$" + good.substr(good.rfind('$') + 1),  // no base64
        good + "$",                       // something after the hash
        good.substr(0, good.rfind('$')),  // no hash
    };
    Argon2Verifier verifier;
    for (const std::string& hash : refused) {
        SCOPED_TRACE(hash);
        EXPECT_THROW(verifier.matches(hash, "pw"), HostError);
    }
    EXPECT_TRUE(verifier.matches(good, "pw")) << "the good one itself";
}

}  // namespace
}  // namespace zantok::server
