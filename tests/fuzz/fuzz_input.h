// Reads a fuzz input as the values a target lays out from it: bytes, numbers, choices and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zantok::fuzzing {

// Each read takes bytes from the front. An input that is used up reads as zero bytes, so every
// input, however short, lays out a whole case and the fuzzer never wastes a run on a refusal.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    uint8_t byte() {
        if (rest_.empty())
            return 0;
        auto value = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    // Little-endian, as a hex dump of a crash shows them.
    uint16_t u16() {
        uint16_t low = byte();
        return static_cast<uint16_t>(low | (byte() << 8));
    }
    uint32_t u32() {
        uint32_t low = u16();
        return low | (static_cast<uint32_t>(u16()) << 16);
    }
    // One of the table's values, chosen by the next byte.
    template <typename T, size_t N>
    const T& choice(const T (&table)[N]) {
        return table[byte() % N];
    }
    // A length byte, then that many bytes (fewer when the input ends first).
    std::string text() { return take(byte()); }
    std::string take(size_t count) {
        std::string_view taken = rest_.substr(0, count);
        rest_.remove_prefix(taken.size());
        return std::string(taken);
    }
    // Everything not read yet; the input is used up afterwards.
    std::string rest() { return take(rest_.size()); }
    bool used_up() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

}  // namespace zantok::fuzzing
