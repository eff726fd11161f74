// The settings read once at start-up, and the letter topic.
#pragma once

#include <cstdint>

namespace zantok {

constexpr int16_t letter_topic_size = 51;

extern char* exempt_key;                      // option 2, the host's lasting copy
extern char letter_topic[letter_topic_size];  // entry 4, at most 50 characters
extern int32_t credit_threshold;              // option 5, 0 to 20000000
extern int16_t check_at_logon;                // option 6
extern int16_t check_at_logoff;               // option 7
extern uint16_t day_threshold;                // option 8, 0 to 1000
extern int16_t log_letters;                   // option 9
extern int16_t warn_credit_bit_classes;       // option 10
extern int16_t warn_every_night;              // option 11
extern int16_t flag_letters;                  // option 12
extern int16_t add_days_text;                 // option 13
extern int16_t add_credits_text;              // option 14
extern int16_t minute_threshold;              // option 15, 0 to 60

// Reads the twelve settings from the current prompt file, in their fixed order.
void read_settings();
// Clears letter_topic and copies at most 50 characters of entry 4 into it.
void read_letter_topic();

void reset_settings_state();

}  // namespace zantok
