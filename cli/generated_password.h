// The passwords that zantok accounts password --generate makes: random, and easy to read out and
// type at the logon prompt.
#pragma once

#include <cstddef>
#include <string_view>

#include "cli/secret_text.h"

namespace zantok::cli {

// Digits and ASCII letters, less those a caller reading the password off paper takes for
// another: no 0, 1, I, O, i, l or o.
inline constexpr std::string_view generated_password_alphabet =
    "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz";
// 16 characters of 55: about 92 bits, beyond guessing at the logon prompt or from a stolen
// passwords.dat (each guess there costs an Argon2id hash).
inline constexpr size_t generated_password_length = 16;

// Fills password with generated_password_length characters of the alphabet, each drawn
// uniformly and independently from libsodium's randombytes.
void generate_password(SecretText& password);

}  // namespace zantok::cli
