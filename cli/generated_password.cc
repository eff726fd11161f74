// The passwords that zantok accounts password --generate makes.
#include "cli/generated_password.h"

#include <sodium.h>

#include "cli/commands.h"

namespace zantok::cli {

void generate_password(SecretText& password) {
    if (sodium_init() < 0)
        throw CommandFailed("the random number source (libsodium) cannot be initialised");
    password.wipe();
    // Room for every character first, so that the text is never moved and left unwiped.
    password.text().reserve(generated_password_length);
    for (size_t i = 0; i < generated_password_length; ++i) {
        // randombytes_uniform draws without the bias of a plain modulo.
        const uint32_t at =
            randombytes_uniform(static_cast<uint32_t>(generated_password_alphabet.size()));
        password.text() += generated_password_alphabet[at];
    }
}

}  // namespace zantok::cli
