// Placeholder until this routine group is built.
#include "frame/settings.h"

namespace zantok {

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
void read_settings() {}
void read_letter_topic() {}
void reset_settings_state() {}

}  // namespace zantok
