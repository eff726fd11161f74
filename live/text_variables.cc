// Placeholder until this routine group is built.
#include "live/text_variables.h"

namespace zantok {

const uint16_t days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const char* text_user_id() {
    return "";
}
const char* text_real_name() {
    return "";
}
const char* text_days_left() {
    return "";
}
const char* text_credits() {
    return "";
}
const char* text_end_date() {
    return "";
}
const char* text_time_left() {
    return "";
}
PackedDate date_plus_days(int16_t, PackedDate date) {
    return date;
}

}  // namespace zantok
