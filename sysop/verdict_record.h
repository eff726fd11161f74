// A user's verdict of the night as the two texts of one spooled record (SpoolFile), and back, so
// that lists of verdicts take disk, not memory.
#pragma once

#include <string>
#include <string_view>

#include "sysop/night_report.h"

namespace zantok {

// The user-id, and every other member packed in a fixed order, little-endian.
struct VerdictRecord {
    std::string first;
    std::string second;
};

VerdictRecord encode_verdict(const UserVerdict& verdict);
// The verdict of a record encode_verdict made; a HostError naming where (the list the record was
// read from) for bytes that are not one.
UserVerdict decode_verdict(std::string_view first, std::string_view second,
                           const std::string& where);

}  // namespace zantok
