// The six text variables the host fills into the operator's texts.
#pragma once

#include <cstdint>

#include "host/record_layout.h"

namespace zantok {

extern const uint16_t days_in_month[12];

const char* text_user_id();    // ZANCLUSER
const char* text_real_name();  // ZANCLREAL
const char* text_days_left();  // ZANCLDAYS
const char* text_credits();    // ZANCLCRED
const char* text_end_date();   // ZANCLFDAT
const char* text_time_left();  // ZANCLTLFT

// The PackedDate n days after date; n of 0 or less gives date unchanged.
PackedDate date_plus_days(int16_t n, PackedDate date);

}  // namespace zantok
