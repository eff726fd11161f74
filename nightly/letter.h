// Composition of the warning letter in the module-wide LetterBody.
#pragma once

#include <cstdint>

namespace zantok {

constexpr int16_t letter_body_size = 6006;

extern char letter_body[letter_body_size];
extern int16_t letter_started;
extern int16_t warning_due;

// The nightly credit step: when the credit rule holds, opens the letter and adds entry 19.
void compose_credit_warning();
// The nightly day step: when the day rule holds, opens the letter if needed and adds the days text.
void compose_day_warning();
// Appends entry 20, the closing.
void write_closing();

void start_letter();
int16_t read_class_opening();
void write_credits_text();
void write_days_text();
int16_t read_day_file();

void reset_letter_state();

}  // namespace zantok
