// The six text variables the host fills into the operator's texts.
#pragma once

#include <cstdint>

#include "host/record_layout.h"

namespace zantok {

extern const uint16_t days_in_month[12];

// The last year field and the last date a PackedDate holds: 2107-12-31.
constexpr int16_t last_packed_year = 127;
constexpr PackedDate last_packed_date = (127 << 9) | (12 << 5) | 31;

// Each loads the stored account of the user on current_channel and returns its text.
const char* text_user_id();    // ZANCLUSER: in the snapshot
const char* text_real_name();  // ZANCLREAL: in the snapshot
const char* text_days_left();  // ZANCLDAYS: 0 to 65535, in the FormatRing
const char* text_credits();    // ZANCLCRED: the host's long_text
// ZANCLFDAT: the host's date_text of today plus the days left; 2107-12-31 when the end date lies
// past the last date a PackedDate holds.
const char* text_end_date();
// ZANCLTLFT: "H Hours, M Mins, S Secs", the credits as time at charge_rate credits a minute, S the
// seconds the credits left over after the whole minutes buy. Hours are held to -32768..32767. A
// charge_rate of 0 or less gives "0 Hours, 0 Mins, 0 Secs". In the FormatRing.
const char* text_time_left();

// The PackedDate n days after date; n of 0 or less gives date unchanged, and so does a date whose
// month is not 1 to 12. A sum past 2107-12-31 gives 2107-12-31.
PackedDate date_plus_days(int16_t n, PackedDate date);

}  // namespace zantok
