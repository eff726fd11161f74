// Checks a password against a stored Argon2id hash in a work area kept for the checker's life,
// instead of one mapped and unmapped for each check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zantok::server {

// Reads libsodium's hash strings ("$argon2id$v=19$m=65536,t=2,p=1$salt$hash", the salt and the
// hash in base64 without padding) and computes the hash of the password with libargon2, whose
// allocation routines are given the area this verifier keeps: the first check maps it (as large
// as the hash's m asks), the later ones use it again, and a hash that asks for more grows it.
// Mapping and unmapping 64 MiB takes the process's memory locks, which every thread waits for;
// a kept area takes them once. libargon2 wipes the area after each use.
//
// One verifier belongs to one thread at a time.
class Argon2Verifier {
  public:
    // The largest area a stored hash may ask for: a hash past it is refused as not the host's.
    static constexpr uint32_t most_kib = 1u << 20;  // 1 GiB
    static constexpr uint32_t most_passes = 64;
    static constexpr uint32_t most_lanes = 16;

    Argon2Verifier() = default;
    ~Argon2Verifier();
    Argon2Verifier(const Argon2Verifier&) = delete;
    Argon2Verifier& operator=(const Argon2Verifier&) = delete;

    // Whether password is the one encoded was made from, compared in constant time. A HostError
    // saying what is wrong when encoded is not such a hash or the area cannot be had.
    bool matches(const std::string& encoded, const std::string& password);

    // The area kept now, in bytes, and how many times one was mapped.
    size_t area_bytes() const { return area_bytes_; }
    int areas_mapped() const { return areas_mapped_; }

  private:
    friend struct AreaLending;
    // The area of at least bytes, mapped anew only when the kept one is smaller; nullptr when
    // the system has no memory for it.
    uint8_t* area(size_t bytes);
    void unmap();

    uint8_t* area_ = nullptr;
    size_t area_bytes_ = 0;
    int areas_mapped_ = 0;
};

}  // namespace zantok::server
