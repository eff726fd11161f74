// A user's verdict of the night as the two texts of one spooled record (SpoolFile), and back, so
// that lists of verdicts take disk, not memory.
#include "sysop/verdict_record.h"

#include <cstdint>

#include "host/record_layout.h"
#include "runtime/host_error.h"

namespace zantok {

namespace {

// A verdict is packed into one byte string by encode_verdict and unpacked by decode_verdict, the
// user-id travelling apart as the record's first text. Nothing in the bytes names a member, so
// both functions must go through the members in the same order and with the same widths. These
// flag bits carry the yes-or-no members, and warned also says whether a ledger entry follows the
// texts. Unpacker checks each length before it reads, and decode_verdict refuses unknown kinds and
// leftover bytes with a HostError.
enum Flag : uint8_t { told = 1, credits = 2, days = 4, warned = 8 };

void put_bytes(std::string& out, uint64_t value, size_t count) {
    for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The length goes first, in four bytes, so a text may be empty or hold any byte: GOLD takes 8
// bytes, an empty text 4.
void put_text(std::string& out, std::string_view text) {
    put_bytes(out, text.size(), 4);
    out.append(text);
}

// Reads the packed members in the order they were put, refusing to read past the end.
class Unpacker {
  public:
    Unpacker(std::string_view bytes, const std::string& where) : bytes_(bytes), where_(where) {}

    uint64_t number(size_t count) {
        const std::string_view taken = take(count);
        uint64_t value = 0;
        for (size_t i = 0; i < count; ++i)
            value |= static_cast<uint64_t>(static_cast<uint8_t>(taken[i])) << (8 * i);
        return value;
    }
    std::string_view text() { return take(static_cast<size_t>(number(4))); }
    std::string_view take(size_t count) {
        // Checked before anything is taken, so a length that claims more than the record still
        // holds ends in an error, not in a read past it.
        if (count > bytes_.size())
            throw HostError("the private file for " + where_ +
                            " holds a record cut short: it is not a verdict");
        const std::string_view taken = bytes_.substr(0, count);
        bytes_.remove_prefix(count);
        return taken;
    }
    // Bytes left over mean that writer and reader do not agree on the layout, even though each
    // member could be read.
    void expect_end() const {
        if (!bytes_.empty())
            throw HostError("the private file for " + where_ + " holds a record with " +
                            std::to_string(bytes_.size()) + " bytes past a verdict's end");
    }

  private:
    std::string_view bytes_;
    const std::string& where_;
};

}  // namespace

VerdictRecord encode_verdict(const UserVerdict& verdict) {
    VerdictRecord record{verdict.user_id, {}};
    std::string& out = record.second;
    const DueReasons& reasons = verdict.reasons;
    const uint8_t flags =
        static_cast<uint8_t>((reasons.told ? told : 0) | (reasons.credits ? credits : 0) |
                             (reasons.days ? days : 0) | (verdict.warned ? warned : 0));
    put_bytes(out, static_cast<uint8_t>(verdict.kind), 1);
    put_bytes(out, flags, 1);
    // Negative credits go through uint32_t: -20 is stored as EC FF FF FF, and the casts in
    // decode_verdict turn it back into -20.
    put_bytes(out, static_cast<uint32_t>(reasons.credits_left), 4);
    put_bytes(out, static_cast<uint32_t>(reasons.credit_threshold), 4);
    put_bytes(out, reasons.days_left, 2);
    put_bytes(out, reasons.day_threshold, 2);
    put_bytes(out, static_cast<uint64_t>(verdict.letter_id), 8);
    put_bytes(out, static_cast<uint8_t>(verdict.key_holder), 1);
    put_text(out, verdict.class_name);
    put_text(out, verdict.key);
    // An optional entry takes no room when absent. It comes last and has no length of its own; its
    // flag alone tells the reader to expect it.
    if (verdict.warned) {
        const RecordBytes entry = encode_ledger_entry(*verdict.warned);
        out.append(reinterpret_cast<const char*>(entry.data()), entry.size());
    }
    return record;
}

UserVerdict decode_verdict(std::string_view first, std::string_view second,
                           const std::string& where) {
    UserVerdict verdict;
    verdict.user_id = first;
    Unpacker in(second, where);
    const uint64_t kind = in.number(1);
    // Checked while still a plain number, before the cast. The bound is the enumerator exempt, so
    // a kind with a higher value would be refused here until the bound is moved.
    if (kind > static_cast<uint64_t>(VerdictKind::exempt))
        throw HostError("the private file for " + where + " holds a verdict of no known kind (" +
                        std::to_string(kind) + ")");
    verdict.kind = static_cast<VerdictKind>(kind);
    const uint64_t flags = in.number(1);
    DueReasons& reasons = verdict.reasons;
    reasons.told = (flags & told) != 0;
    reasons.credits = (flags & credits) != 0;
    reasons.days = (flags & days) != 0;
    reasons.credits_left = static_cast<int32_t>(static_cast<uint32_t>(in.number(4)));
    reasons.credit_threshold = static_cast<int32_t>(static_cast<uint32_t>(in.number(4)));
    reasons.days_left = static_cast<uint16_t>(in.number(2));
    reasons.day_threshold = static_cast<uint16_t>(in.number(2));
    verdict.letter_id = static_cast<int64_t>(in.number(8));
    const uint64_t holder = in.number(1);
    if (holder > static_cast<uint64_t>(KeyHolder::class_keys))
        throw HostError("the private file for " + where + " holds a verdict whose key holder is " +
                        "of no known kind (" + std::to_string(holder) + ")");
    verdict.key_holder = static_cast<KeyHolder>(holder);
    verdict.class_name = in.text();
    verdict.key = in.text();
    // take makes sure that ledger_layout::size bytes remain before decode_ledger_entry gets a bare
    // pointer to them.
    if ((flags & warned) != 0)
        verdict.warned = decode_ledger_entry(
            reinterpret_cast<const uint8_t*>(in.take(ledger_layout::size).data()));
    in.expect_end();
    return verdict;
}

}  // namespace zantok
