// The settings read once at start-up from ZANTOK.MCV, and the letter topic.
#include "frame/settings.h"

#include <cstring>

#include "host/host_services.h"
#include "host/text_helpers.h"

namespace zantok {

// Keeps the module's settings as plain globals that other code reads directly. Start-up opens the
// prompt file, then calls read_settings and later read_letter_topic, both of which get their
// values from the host. Until then, and after reset_settings_state, the values are zero, null or
// empty.
char* exempt_key = nullptr;
char letter_topic[letter_topic_size];
int32_t credit_threshold = 0;
int16_t check_at_logon = 0;
int16_t check_at_logoff = 0;
uint16_t day_threshold = 0;
int16_t log_letters = 0;
int16_t warn_credit_bit_classes = 0;
int16_t warn_every_night = 0;
int16_t flag_letters = 0;
int16_t add_days_text = 0;
int16_t add_credits_text = 0;
int16_t minute_threshold = 0;

void read_settings() {
    HostServices& bbs = host();
    exempt_key = bbs.option_text_copy(2);
    credit_threshold = bbs.long_option(5, 0, 20000000);
    // The range ends at 1000, so the cast to unsigned changes no value.
    day_threshold = static_cast<uint16_t>(bbs.numeric_option(8, 0, 1000));
    log_letters = bbs.yes_no_option(9);
    warn_credit_bit_classes = bbs.yes_no_option(10);
    warn_every_night = bbs.yes_no_option(11);
    flag_letters = bbs.yes_no_option(12);
    // At 0 start-up does not schedule the minute routine at all.
    minute_threshold = bbs.numeric_option(15, 0, 60);
    add_days_text = bbs.yes_no_option(13);
    add_credits_text = bbs.yes_no_option(14);
    check_at_logon = bbs.yes_no_option(6);
    check_at_logoff = bbs.yes_no_option(7);
}

void read_letter_topic() {
    memset(letter_topic, 0, sizeof letter_topic);
    // The size counts the closing zero: 51 bytes hold 50 characters.
    bounded_copy(letter_topic, host().prompt_text(4), sizeof letter_topic);
}

void reset_settings_state() {
    // Only the pointer is dropped; the text it led to is not freed here.
    exempt_key = nullptr;
    memset(letter_topic, 0, sizeof letter_topic);
    credit_threshold = 0;
    check_at_logon = 0;
    check_at_logoff = 0;
    day_threshold = 0;
    log_letters = 0;
    warn_credit_bit_classes = 0;
    warn_every_night = 0;
    flag_letters = 0;
    add_days_text = 0;
    add_credits_text = 0;
    minute_threshold = 0;
}

}  // namespace zantok
