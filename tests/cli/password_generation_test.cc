// The passwords that zantok accounts password --generate makes: of the documented length and
// alphabet, every character of it drawn, and each one a password a caller can type.
#include "cli/generated_password.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "runtime/credentials.h"

namespace zantok::cli {
namespace {

TEST(GeneratedPassword, TheAlphabetHoldsNoLookAlikesAndEveryCharacterOnce) {
    const std::set<char> characters(generated_password_alphabet.begin(),
                                    generated_password_alphabet.end());
    EXPECT_EQ(characters.size(), generated_password_alphabet.size());
    EXPECT_EQ(generated_password_alphabet.size(), 55u);
    for (char look_alike : std::string("01IOilo"))
        EXPECT_FALSE(characters.contains(look_alike)) << look_alike;
    for (char c : generated_password_alphabet)
        EXPECT_TRUE((c >= '2' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            << c;
}

// Every draw is 16 characters of the alphabet that the logon prompt takes; over many draws every
// character of the alphabet turns up (a draw from one too few would never give the last one),
// and no password comes twice.
TEST(GeneratedPassword, DrawsEveryCharacterOfTheAlphabetAndNeverTheSamePasswordTwice) {
    constexpr int draws = 2000;  // 32000 characters: each of the 55 expected some 580 times
    std::map<char, int> seen;
    std::set<std::string> passwords;
    for (int i = 0; i < draws; ++i) {
        SecretText password;
        generate_password(password);
        ASSERT_EQ(password.text().size(), generated_password_length);
        EXPECT_EQ(Credentials::password_problem(password.text()), std::nullopt) << password.text();
        for (char c : password.text()) {
            ASSERT_NE(generated_password_alphabet.find(c), std::string_view::npos) << c;
            ++seen[c];
        }
        passwords.insert(password.text());
    }
    EXPECT_EQ(seen.size(), generated_password_alphabet.size());
    EXPECT_EQ(passwords.size(), static_cast<size_t>(draws));
}

TEST(GeneratedPassword, ADrawReplacesWhatTheSecretHeld) {
    SecretText password;
    password.text() = "an older password than this";
    generate_password(password);
    EXPECT_EQ(password.text().size(), generated_password_length);
}

}  // namespace
}  // namespace zantok::cli
