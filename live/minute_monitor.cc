// The once-a-minute monitor: warns on-line users whose minutes today or on this call run short.
#include "live/minute_monitor.h"

#include "frame/settings.h"
#include "frame/startup.h"
#include "host/host_services.h"
#include "host/record_layout.h"

namespace zantok {

// These four are working values for one channel at a time: compute_minutes_left overwrites them
// for each channel examined, and a limit of -1 means the class has no such limit.
int32_t day_limit = 0;
int32_t call_limit = 0;
int32_t minutes_left_today = 0;
int32_t minutes_left_call = 0;

namespace {

// The prompt file stays selected only from before the entry is formatted until after it is
// injected, and output is cleared on both sides so that no other text mixes with the warning.
void inject_minutes(int16_t entry, int32_t minutes) {
    host().clear_output();
    host().select_prompt_file(prompt_file);
    const char* minutes_text = host().long_text(minutes);
    host().format_prompt(entry, {minutes_text});
    host().inject_output();
    host().clear_output();
    host().restore_prompt_file();
}

const uint8_t* examined_class_record() {
    const uint8_t* channel_record = host().variables().examined_channel_record;
    return host().resolve_host_address(
        read_u32(channel_record, channel_layout::channel_class.offset));
}

}  // namespace

void zantok_minute_tick() {
    HostVariables& vars = host().variables();
    for (int16_t channel = 0; channel < vars.channel_count; ++channel) {
        // The examined_ fields must be set before compute_minutes_left, which takes no arguments
        // and reads the account and the channel record from them.
        vars.examined_channel = channel;
        vars.examined_account = host().account_of_channel(channel);
        vars.examined_channel_record =
            vars.channel_records + static_cast<size_t>(channel) * channel_layout::size;
        int16_t state =
            read_i16(vars.examined_channel_record, channel_layout::channel_state.offset);
        if (state == channel_sysop_reserved || state == channel_free ||
            state == channel_logging_on || state == channel_logging_off)
            continue;
        uint16_t status = *vars.injection_status;
        if (host().channel_accepts_injection(status) == 0)
            continue;
        compute_minutes_left();
        int32_t threshold = minute_threshold;
        // A class with one limit only: the missing limit is never the nearer one, so the present
        // limit is warned from the threshold down.
        if (minutes_left_today != 1 && minutes_left_today <= threshold && day_limit != -1 &&
            (call_limit == -1 || minutes_left_today <= minutes_left_call))
            inject_minutes(23, minutes_left_today);
        // The strict comparison here against <= above lets one warning at most go out per channel:
        // with 4 minutes left on both and a threshold of 5, only entry 23 is sent.
        if (minutes_left_call != 1 && minutes_left_call <= threshold && call_limit != -1 &&
            (day_limit == -1 || minutes_left_call < minutes_left_today))
            inject_minutes(24, minutes_left_call);
    }
    // Each run schedules just the next one, so a return before this line would end the monitor.
    host().schedule_routine(60, zantok_minute_tick);
}

void compute_minutes_left() {
    const HostVariables& vars = host().variables();
    // An absent limit leaves its minutes at 0, which could pass for time run out, so callers must
    // test the limit for -1 too.
    minutes_left_today = 0;
    minutes_left_call = 0;
    day_limit = read_i16(examined_class_record(), class_layout::class_day_limit.offset);
    if (day_limit != -1)
        minutes_left_today =
            day_limit - read_i32(vars.examined_account, account_layout::time_today.offset) / 60;
    call_limit = read_i16(examined_class_record(), class_layout::class_call_limit.offset);
    if (call_limit != -1) {
        int16_t call_time =
            read_i16(vars.examined_channel_record, channel_layout::call_time.offset);
        // call_time counts four to the minute, and the shift drops the begun minute: a limit of 30
        // and a call_time of 110 give 30 - 27 = 3.
        minutes_left_call = call_limit - static_cast<int32_t>(call_time >> 2);
    }
}

void reset_minute_monitor_state() {
    day_limit = 0;
    call_limit = 0;
    minutes_left_today = 0;
    minutes_left_call = 0;
}

}  // namespace zantok
