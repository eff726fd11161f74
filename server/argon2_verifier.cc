// Checks a password against a stored Argon2id hash in a work area kept for the checker's life,
// instead of one mapped and unmapped for each check.
#include "server/argon2_verifier.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/host_error.h"

namespace zantok::server {

// libargon2's allocation routines take no context: the verifier lends its area to them through
// the thread that is hashing.
struct AreaLending {
    // One slot per thread: matches sets it just before argon2_ctx and clears it right after, so
    // verifiers hashing on different threads never lend each other their areas. With no lender
    // set, allocate gives nullptr and reports an allocation error.
    static thread_local Argon2Verifier* lender;

    static int allocate(uint8_t** memory, size_t bytes) {
        *memory = lender ? lender->area(bytes) : nullptr;
        return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
    }
    // The area stays mapped for the next check.
    static void give_back(uint8_t*, size_t) {}
};

thread_local Argon2Verifier* AreaLending::lender = nullptr;

namespace {

// The fields of one hash string once decoded. memory_kib is the m of the string in KiB, the unit
// libargon2's m_cost takes, and the size of hash decides how many bytes matches computes.
struct StoredHash {
    uint32_t memory_kib = 0;
    uint32_t passes = 0;
    uint32_t lanes = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
};

// Takes prefix off the front of text; false when text does not begin with it.
bool take(std::string_view& text, std::string_view prefix) {
    // substr stops at the end of text, so a text shorter than prefix simply compares unequal. On
    // false the text is left as it was.
    if (text.substr(0, prefix.size()) != prefix)
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::optional<uint32_t> take_number(std::string_view& text, std::string_view name) {
    if (!take(text, name))
        return std::nullopt;
    uint32_t value = 0;
    // from_chars stops at the first character that is no digit: "65536,t=2" gives 65536 and leaves
    // ",t=2". A sign, no digit at all or a value past 32 bits is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

std::optional<std::vector<uint8_t>> take_base64(std::string_view& text) {
    // The field runs to the next $, or to the end of text for the last one. Decoded bytes are
    // never more than their base64 characters, so a buffer of the field's size is enough. The
    // decoder stops at the first character outside its alphabet, which is why end is compared with
    // the end of the field.
    const std::string_view field = text.substr(0, text.find('$'));
    std::vector<uint8_t> bytes(field.size());
    size_t length = 0;
    const char* end = nullptr;
    if (field.empty() ||
        sodium_base642bin(bytes.data(), bytes.size(), field.data(), field.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != field.data() + field.size())
        return std::nullopt;
    bytes.resize(length);
    text.remove_prefix(field.size());
    return bytes;
}

std::optional<StoredHash> parsed(std::string_view text) {
    StoredHash stored;
    std::optional<uint32_t> version, memory, passes, lanes;
    std::optional<std::vector<uint8_t>> salt, hash;
    // The order of these calls is the format itself: each takes its part off the front of text,
    // and the first that fails ends the chain. The final test refuses anything left after the
    // hash.
    if (!take(text, "$argon2id$") || !(version = take_number(text, "v=")) ||
        *version != ARGON2_VERSION_13 || !take(text, "$") || !(memory = take_number(text, "m=")) ||
        !(passes = take_number(text, ",t=")) || !(lanes = take_number(text, ",p=")) ||
        !take(text, "$") || !(salt = take_base64(text)) || !take(text, "$") ||
        !(hash = take_base64(text)) || !text.empty())
        return std::nullopt;
    stored.memory_kib = *memory;
    stored.passes = *passes;
    stored.lanes = *lanes;
    stored.salt = std::move(*salt);
    stored.hash = std::move(*hash);
    return stored;
}

}  // namespace

Argon2Verifier::~Argon2Verifier() {
    unmap();
}

void Argon2Verifier::unmap() {
    if (area_ != nullptr)
        ::munmap(area_, area_bytes_);
    area_ = nullptr;
    area_bytes_ = 0;
}

uint8_t* Argon2Verifier::area(size_t bytes) {
    if (area_ != nullptr && bytes <= area_bytes_)
        return area_;
    // The smaller area goes before the larger is mapped, so the two never take memory together;
    // its content is not carried over. When the mapping fails no area is kept, and the next call
    // starts afresh.
    unmap();
    void* mapped =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    ++areas_mapped_;
    area_ = static_cast<uint8_t*>(mapped);
    area_bytes_ = bytes;
    return area_;
}

bool Argon2Verifier::matches(const std::string& encoded, const std::string& password) {
    std::optional<StoredHash> stored = parsed(encoded);
    if (!stored)
        throw HostError(
            "a stored password hash is not an Argon2id hash of the form "
            "$argon2id$v=19$m=...,t=...,p=...$salt$hash");
    // Tested before argon2_ctx asks for memory, because m decides how much is mapped. t=0 gets
    // through here and is refused by argon2_ctx, which ends in the HostError for its result below.
    if (stored->memory_kib > most_kib || stored->passes > most_passes ||
        stored->lanes > most_lanes || stored->lanes == 0)
        throw HostError(
            "a stored password hash asks for more than the host gives a check (m=" +
            std::to_string(stored->memory_kib) + ", t=" + std::to_string(stored->passes) +
            ", p=" + std::to_string(stored->lanes) + "; at most m=" + std::to_string(most_kib) +
            ", t=" + std::to_string(most_passes) + ", p=" + std::to_string(most_lanes) + ")");
    std::vector<uint8_t> computed(stored->hash.size());
    std::string typed = password;  // libargon2 takes a pointer to bytes it may change
    argon2_context context{};
    context.out = computed.data();
    context.outlen = static_cast<uint32_t>(computed.size());
    context.pwd = reinterpret_cast<uint8_t*>(typed.data());
    context.pwdlen = static_cast<uint32_t>(typed.size());
    context.salt = stored->salt.data();
    context.saltlen = static_cast<uint32_t>(stored->salt.size());
    context.t_cost = stored->passes;
    context.m_cost = stored->memory_kib;
    context.lanes = stored->lanes;
    // The lanes are computed one after another on this thread: the pool is the parallelism.
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    context.allocate_cbk = &AreaLending::allocate;
    context.free_cbk = &AreaLending::give_back;
    context.flags = ARGON2_FLAG_CLEAR_PASSWORD;
    AreaLending::lender = this;
    const int result = argon2_ctx(&context, Argon2_id);
    AreaLending::lender = nullptr;
    // Wiped here too, since argon2_ctx can return on a bad parameter before it has cleared the
    // password.
    sodium_memzero(typed.data(), typed.size());
    // m counts KiB, so a shift by 10 gives MiB: 65536 is reported as 64 MiB.
    if (result == ARGON2_MEMORY_ALLOCATION_ERROR)
        throw HostError("cannot check a password: out of memory (its hash takes " +
                        std::to_string(stored->memory_kib >> 10) + " MiB)");
    if (result != ARGON2_OK)
        throw HostError(std::string("cannot check a password against its stored hash: ") +
                        argon2_error_message(result));
    // computed was sized from the stored hash, so both buffers hold the same number of bytes.
    const bool same = sodium_memcmp(computed.data(), stored->hash.data(), computed.size()) == 0;
    sodium_memzero(computed.data(), computed.size());
    return same;
}

}  // namespace zantok::server
