// The six text variables: the current user's id, name, days, credits, end date and time left.
#include "live/text_variables.h"

#include "assess/account_snapshot.h"
#include "frame/format_ring.h"
#include "host/host_services.h"

namespace zantok {

const uint16_t days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// A charge rate of 0 or less buys no time that could be shown.
constexpr const char* no_time_text = "0 Hours, 0 Mins, 0 Secs";

int16_t clamp_to_int16(int32_t value) {
    if (value > 32767)
        return 32767;
    if (value < -32768)
        return -32768;
    return static_cast<int16_t>(value);
}

}  // namespace

const char* text_user_id() {
    load_current_account();
    return snapshot_user_id();
}

const char* text_real_name() {
    load_current_account();
    return snapshot_real_name();
}

const char* text_days_left() {
    load_current_account();
    return ring_format("%d", static_cast<int>(snapshot_days_left()));
}

const char* text_credits() {
    load_current_account();
    return host().long_text(snapshot_credits());
}

const char* text_end_date() {
    load_current_account();
    uint16_t days_left = snapshot_days_left();
    PackedDate end_date = host().today();
    // date_plus_days counts in signed 16 bits, so a larger count is added in steps.
    while (days_left > 0) {
        int16_t step = days_left > 32767 ? int16_t{32767} : static_cast<int16_t>(days_left);
        end_date = date_plus_days(step, end_date);
        days_left = static_cast<uint16_t>(days_left - step);
    }
    return host().date_text(end_date);
}

const char* text_time_left() {
    load_current_account();
    int32_t credits = snapshot_credits();
    int32_t rate = host().variables().charge_rate;
    if (rate <= 0)
        return ring_format("%s", no_time_text);
    // Formed in 32 bits: for rates above 546 the 16-bit product would wrap, even to 0.
    int32_t hour_cost = rate * 60;
    int32_t hours = credits / hour_cost;
    int32_t rest = credits % hour_cost;
    int32_t minutes = rest / rate;
    int32_t leftover = rest - minutes * rate;
    int32_t seconds = leftover * 60 / rate;
    return ring_format("%d Hours, %d Mins, %d Secs", clamp_to_int16(hours),
                       static_cast<int16_t>(minutes), static_cast<int16_t>(seconds));
}

PackedDate date_plus_days(int16_t n, PackedDate date) {
    int16_t year = static_cast<int16_t>(date >> 9);
    int16_t month = static_cast<int16_t>((date >> 5) & 0x0F);
    int16_t day = static_cast<int16_t>(date & 0x1F);
    // Only a valid month may index days_in_month.
    if (month < 1 || month > 12)
        return date;
    while (n > 0) {
        int16_t month_days = (month == 2 && year % 4 == 0)
                                 ? int16_t{29}
                                 : static_cast<int16_t>(days_in_month[month - 1]);
        int16_t days_remaining = static_cast<int16_t>(month_days - day);
        if (n > days_remaining) {
            n = static_cast<int16_t>(n - days_remaining);
            day = 0;
            if (month < 12) {
                ++month;
            } else if (year == last_packed_year) {
                return last_packed_date;
            } else {
                ++year;
                month = 1;
            }
        } else {
            day = static_cast<int16_t>(day + n);
            n = 0;
        }
    }
    return static_cast<PackedDate>(year * 512 + month * 32 + day);
}

}  // namespace zantok
