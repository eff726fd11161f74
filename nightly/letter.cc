// Placeholder until this routine group is built.
#include "nightly/letter.h"

namespace zantok {

char letter_body[letter_body_size];
int16_t letter_started = 0;
int16_t warning_due = 0;
void compose_credit_warning() {}
void compose_day_warning() {}
void write_closing() {}
void start_letter() {}
int16_t read_class_opening() {
    return 0;
}
void write_credits_text() {}
void write_days_text() {}
int16_t read_day_file() {
    return 0;
}
void reset_letter_state() {}

}  // namespace zantok
