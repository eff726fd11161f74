// Dispatch of one composed letter through the GALME mail service, and the delivery log.
#pragma once

#include <cstdint>

#include "host/record_layout.h"

namespace zantok {

extern uint8_t mail_work_area[mail_work_area_size];
extern int32_t letters_sent;  // letters of the current night; one night may send more than 32,767

// Appends the closing, submits the letter when the address check passes, logs and counts it.
void send_warning_letter();
// Appends one line to ZANTOK.LOG, or reports to the audit trail that it cannot.
void write_delivery_log();

void reset_dispatch_state();

}  // namespace zantok
